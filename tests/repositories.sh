#!/bin/sh
# Makes four releases' folders as a release makes them, each of the .deb
# and .rpm that cpack packs of its own build: this build's; its
# packaging-only fix (the next packaging revision); the next two patch
# versions, each built from the source raised to it (later-releases.sh).
# Throwaway keys sign them across a change of key: the first two by the
# old key; the third by the old key, its keyring packages holding the new
# one too; the fourth by the new key alone, each keeping the packages of
# the one before, which must be refused when a copy of it was changed.
# Their repositories are served from file: URLs to the real clients:
# apt-get in a Debian root made by scripts/debian-root.sh, and
# dnf --installroot. Each is set up from the first release's keyring
# package as the README says, installs sixteen, runs it, refuses a
# repository whose signed index (InRelease, repomd.xml) is changed (dnf's
# upgrade failing), upgrades through the later releases with the system's
# own commands, each time to that release's own program and files, byte
# for byte, takes nothing from an older repository, and goes back to the
# first version; a system that skipped the middle
# release is refused for the key it lacks, and comes back the README's way.
#
#   repositories.sh CPACK BUILD_DIR PRESET SOURCE [LATER]
#   repositories.sh packages     the Debian packages it needs, one a line
#
# PRESET and SOURCE build the later releases; LATER holds them where
# ctest's fixture has made them (tests/later-releases.sh).
set -eu

# What the checks use, as COMMAND:PACKAGE; scripts/install-deps.sh
# installs the packages.
tools='gpg:gnupg gpgv:gpgv gpgconf:gnupg apt-ftparchive:apt-utils createrepo_c:createrepo-c
	dnf:dnf rpm:rpm rpmbuild:rpm dpkg-deb:dpkg mmdebstrap:mmdebstrap unshare:util-linux
	xz:xz-utils python3:python3 cmake:cmake'
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"
if [ "${1-}" = packages ]; then
	tool_packages
	exit 0
fi
if [ $# -lt 4 ] || [ $# -gt 5 ]; then
	echo "usage: $0 CPACK BUILD_DIR PRESET SOURCE [LATER]" >&2
	exit 2
fi
cpack=$1 build=$2 preset=$3 source=$4 later_shared=${5-}
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../scripts

need_tools "repository checks"
if [ "$(id -u)" -ne 0 ]; then
	echo "FAIL: a Debian root and dnf --installroot need root"
	exit 1
fi
own_runtime "$0" "$@"

tmp=
# Every gpg-agent whose home is here (the test's own, and the ones dnf's
# key checks start in its root) is ended by its process id, then
# everything goes.
cleanup() {
	status=$?
	trap "" INT TERM
	if [ -n "$tmp" ]; then
		end_gpg_agents "$tmp" || status=1
		rm -rf "$tmp"
	fi
	exit "$status"
}
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with cleanup
tmp=$(new_folder)
GNUPGHOME=$tmp/gnupg
export GNUPGHOME
unset SIXTEEN_SIGNING_KEY SIXTEEN_NEXT_SIGNING_KEY SIXTEEN_CODESIGN_CERT SIXTEEN_CODESIGN_KEY SIXTEEN_REQUIRE_SIGNATURE \
	SIXTEEN_PREVIOUS_RELEASE SIXTEEN_REPOSITORY_URL
root=$tmp/debian
installroot=$tmp/dnf
own_folders
mkdir -m 700 "$GNUPGHOME"

rotation_keys "repository test"

# The releases, as VERSION-REVISION: this build's (r1), its packaging-only
# fix (fix), and the next two versions (r2, r3), each its own build.
# Where dist/ is served, the repositories' URL in what the releases give
# users, is one path both clients see: the host's, for dnf, and the same
# path inside the Debian root.
later_builds
r1=$first
read -r fix r2 r3 <<LATER
$later
LATER
v1=${r1%-*}
served=$tmp/served
SIXTEEN_REPOSITORY_URL=file://$served
export SIXTEEN_REPOSITORY_URL
pack() { # pack RELEASE: $tmp/pack-RELEASE, the .deb and .rpm of RELEASE's build
	"$cpack" --config "$(build_of "$1")/CPackConfig.cmake" -G 'DEB;RPM' \
		-B "$tmp/pack-$1" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; return 1; }
}
release() { # release RELEASE DAY KEY NEXT_KEY [PREVIOUS]: $tmp/RELEASE, as a release makes it
	echo "== the release of $1, signed by the $3 key${4:+, naming the $4 key as next}"
	pack "$1" || return 1
	mkdir "$tmp/$1"
	find "$tmp/pack-$1" -maxdepth 1 -type f -exec cp {} "$tmp/$1/" \;
	# A day later each: apt takes no Release from the future.
	SOURCE_DATE_EPOCH=$((1700000000 + 86400 * $2)) SIXTEEN_PREVIOUS_RELEASE=${5:-} \
		SIXTEEN_SIGNING_KEY=$(fingerprint "$3") SIXTEEN_NEXT_SIGNING_KEY=${4:+$(fingerprint "$4")} sh -eu -c '
		python3 -B "$1/signing.py" packages "$2"
		"$1/make-repositories.sh" "$2"
		python3 -B "$1/signing.py" sums "$2"' sh "$scripts" "$tmp/$1"
}
# The key changes over three releases: the old key; the old key, its
# keyring packages holding the new one too; the new key alone. The fix
# comes before the change, signed as the release it fixes.
release "$r1" 1 old '' || { bad "the release of $r1 failed"; exit 1; }
release "$fix" 2 old '' "$tmp/$r1" || { bad "the release of $fix failed"; exit 1; }
release "$r2" 3 old new "$tmp/$fix" || { bad "the release of $r2 failed"; exit 1; }
release "$r3" 4 new '' "$tmp/$r2" || { bad "the release of $r3 failed"; exit 1; }
deb_arch=$(dpkg-deb -f "$tmp/$r1/sixteen_${r1}_"*.deb Architecture)
rpm_arch=$(rpm -qp --nosignature --qf '%{ARCH}' "$tmp/$r1/sixteen-$r1."*.rpm)
keyring_deb() { echo "$tmp/$1/sixteen-archive-keyring_$1_all.deb"; }
release_rpm() { echo "$tmp/$1/sixteen-release-$1.noarch.rpm"; }
is() { # is WHAT FOUND EXPECTED
	[ "$2" = "$3" ] && ok "$1: $3" || bad "$1: $2, not $3"
}

# What each release holds: its repositories keep the earlier ones'
# packages, the fix beside the release it fixes, and its keyring packages
# the keys of its place in the change.
held() { # held RELEASE: the sixteen versions of its Packages files, | those of its .rpm files
	printf '%s|%s' "$(cat "$1"/apt/dists/stable/main/binary-*/Packages |
		awk '/^Package: / { p = $2 } /^Version: / && p == "sixteen" { print $2 }' | sort -V | tr '\n' ' ')" \
		"$(find "$1/rpm" -name 'sixteen-[0-9]*.rpm' | sed 's|.*/sixteen-||; s|\.[^.]*\.rpm$||' | sort -V | tr '\n' ' ')"
}
releases=
for release in "$r1" "$fix" "$r2" "$r3"; do
	releases="$releases$release "
	is "$release: the versions its repositories hold (apt|rpm)" "$(held "$tmp/$release")" "$releases|$releases"
	grep -q "^Package: sixteen-archive-keyring$" "$tmp/$release/apt/dists/stable/main/binary-$deb_arch/Packages" &&
		ok "$release: the apt repository holds sixteen-archive-keyring" || bad "$release: no keyring in the apt repository"
	for folder in "$tmp/$release/rpm/"*; do
		[ -e "$folder/$(basename "$(release_rpm "$release")")" ] &&
			ok "$release: rpm/${folder##*/} holds sixteen-release" || bad "$release: rpm/${folder##*/} lacks sixteen-release"
	done
	check "$release: sha256sum -c over the release, repositories included" \
		sh -c 'cd "$1" && sha256sum -c --strict --quiet SHA256SUMS' sh "$tmp/$release"
	dpkg-deb --fsys-tarfile "$(keyring_deb "$release")" | tar -xOf - ./usr/share/keyrings/sixteen-archive-keyring.gpg \
		>"$tmp/keyring.gpg"
	case $release in "$r1" | "$fix") expected=$old_key ;; "$r2") expected="$old_key $new_key" ;; *) expected=$new_key ;; esac
	for file in "$tmp/keyring.gpg" "$tmp/$release/sixteen-signing-key.asc"; do
		what=$release:\ $([ "$file" = "$tmp/keyring.gpg" ] && echo "the keyring" || echo "sixteen-signing-key.asc")
		[ "$(keys_of "$file")" = "$expected" ] && ok "$what holds the keys $expected" ||
			bad "$what holds $(keys_of "$file"), not $expected"
	done
done
# The middle release's SHA256SUMS is signed by both keys, so that the
# next release, and a user who has only the new key, can check it.
gpg --batch --export "$new_key" >"$tmp/new.gpg"
# gpgv's status is not 0 for the old key's signature, which it cannot check.
gpgv --status-fd 1 --keyring "$tmp/new.gpg" "$tmp/$r2/SHA256SUMS.asc" "$tmp/$r2/SHA256SUMS" >"$tmp/out" 2>&1 || true
if grep -q "^\[GNUPG:\] VALIDSIG .* $new_key\$" "$tmp/out" && ! grep -q '^\[GNUPG:\] BADSIG' "$tmp/out"; then
	ok "$r2: SHA256SUMS.asc is a good signature of the new key too"
else
	bad "$r2: SHA256SUMS.asc has no good signature of the new key"
	sed 's/^/  /' "$tmp/out"
fi
ls -d "$tmp/$r1/rpm/"* | sed 's|.*/|rpm folders: |'
grep -q '^Signed-By: /usr/share/keyrings/sixteen-archive-keyring.gpg$' "$tmp/$r1/sixteen.sources" ||
	bad "sixteen.sources: no Signed-By the keyring package's file"
for line in gpgcheck=1 repo_gpgcheck=1 skip_if_unavailable=False \
	'gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen' 'baseurl=.*/rpm/\$basearch'; do
	grep -q "^$line\$" "$tmp/$r1/sixteen.repo" || bad "sixteen.repo lacks $line"
done

# A previous release is carried only as it was signed: each case is a
# copy of one, changed, given to the next release's repositories, which
# must stop and name what is wrong.
flip() { # flip FILE: one byte of FILE changed, near its end
	python3 "$here/flip-byte.py" "$1" -100
}
deb1=sixteen_${r1}_$deb_arch.deb
rpm1=$(basename "$tmp/$r1/sixteen-$r1."*.rpm)
rpm_folder=$(basename "$(dirname "$(find "$tmp/$r1/rpm" -name "$rpm1")")")
while IFS='|' read -r what key change words; do
	rm -rf "$tmp/changed" "$tmp/next"
	cp -R "$tmp/$r1" "$tmp/changed"
	(cd "$tmp/changed" && eval "$change")
	mkdir "$tmp/next"
	find "$tmp/pack-$r2" -maxdepth 1 -type f -exec cp {} "$tmp/next/" \;
	refuse "a previous release $what: refused" env SOURCE_DATE_EPOCH=1700172800 \
		SIXTEEN_PREVIOUS_RELEASE="$tmp/changed" SIXTEEN_SIGNING_KEY="$(fingerprint "$key")" \
		"$scripts/make-repositories.sh" "$tmp/next"
	grep -qF "$words" "$tmp/out" && ok "a previous release $what: named ($words)" ||
		{ bad "a previous release $what: the refusal does not say '$words'"; sed 's/^/  /' "$tmp/out"; }
	if [ -e "$tmp/next/apt" ] || [ -e "$tmp/next/rpm" ]; then bad "a previous release $what: repositories made"; fi
done <<CASES
with a changed byte in its .deb, top and pool|old|flip $deb1; flip apt/pool/main/$deb1|$deb1 does not match its SHA256SUMS
with a changed byte in its .rpm in the repository|old|flip rpm/$rpm_folder/$rpm1|rpm/$rpm_folder/$rpm1 does not match its SHA256SUMS
with a changed .deb and its SHA256SUMS to match|old|flip $deb1; sha256sum $deb1 >new-sum; sed -i "/  $deb1\$/d" SHA256SUMS; cat new-sum >>SHA256SUMS; rm new-sum|SHA256SUMS.asc is no good signature
with a package its SHA256SUMS does not list|old|cp $deb1 apt/pool/main/sixteen_${v1}-2_$deb_arch.deb|sixteen_${v1}-2_$deb_arch.deb is not in its SHA256SUMS
without SHA256SUMS.asc|old|rm SHA256SUMS.asc|no SHA256SUMS.asc
signed by a key this release does not trust|new|:|SHA256SUMS.asc is no good signature
CASES
# The release's own early check, before anything is built, says the same.
rm -rf "$tmp/changed"
cp -R "$tmp/$r1" "$tmp/changed"
flip "$tmp/changed/rpm/$rpm_folder/$rpm1"
refuse "a previous release with a changed .rpm: refused before the build" env \
	SIXTEEN_PREVIOUS_RELEASE="$tmp/changed" SIXTEEN_SIGNING_KEY="$old_key" "$scripts/make-repositories.sh" check
grep -qF "rpm/$rpm_folder/$rpm1 does not match" "$tmp/out" && ok "it names rpm/$rpm_folder/$rpm1" ||
	{ bad "the early check does not name the .rpm"; sed 's/^/  /' "$tmp/out"; }
check "the early check takes the intact release" env \
	SIXTEEN_PREVIOUS_RELEASE="$tmp/$r1" SIXTEEN_SIGNING_KEY="$old_key" "$scripts/make-repositories.sh" check
rm -rf "$tmp/changed" "$tmp/next"

serve() { # serve RELEASE TO: RELEASE served at TO, as the project's web server would
	rm -rf "$2"
	mkdir -p "$(dirname "$2")"
	cp -R "$1" "$2"
}
change() { # change FILE FROM TO: one line of FILE edited, as an attacker would
	sed -i "s|$2|$3|" "$1"
	grep -q "$3" "$1" || { bad "could not change $1"; return 1; }
}
runs() { # runs CLIENT COMMAND...: the program it installed writes its line
	client=$1
	shift
	if [ "$("$@" | od -An -c | tr -d ' \n')" = '16\n' ]; then
		ok "$client: the installed sixteen writes its line"
	else
		bad "$client: the installed sixteen does not write 16"
	fi
}
# What a release's own build made, each file against what the client
# installed, byte for byte: the program (the same bytes in every version,
# since it states none), the manual page that names the version, and the
# changelog whose first entry names the version and revision.
own() { # own CLIENT ROOT RELEASE: ROOT's sixteen is RELEASE's own
	own_from=$(build_of "$3")/deb-and-rpm
	rm -f "$tmp/changelog"
	if [ "$1" = apt ]; then
		own_changelog=$own_from/changelog.Debian.gz
		cp "$2/usr/share/doc/sixteen/changelog.Debian.gz" "$tmp/changelog" 2>/dev/null || :
	else
		# As rpm gives it: each %% of the spec file a per cent sign, and an empty line at the end.
		{ sed 's/%%/%/g' "$own_from/changelog.rpm"; echo; } >"$tmp/own-changelog"
		own_changelog=$tmp/own-changelog
		rpm --root "$2" -q --changelog sixteen >"$tmp/changelog" 2>/dev/null || :
	fi
	own_differ=
	cmp -s "$2/usr/bin/sixteen" "$(program_of "$3")" || own_differ="$own_differ usr/bin/sixteen"
	cmp -s "$2/usr/share/man/man1/sixteen.1.gz" "$own_from/sixteen.1.gz" ||
		own_differ="$own_differ usr/share/man/man1/sixteen.1.gz"
	cmp -s "$tmp/changelog" "$own_changelog" || own_differ="$own_differ changelog"
	[ -z "$own_differ" ] && ok "$1: its program, manual page and changelog are $3's own build's, byte for byte" ||
		bad "$1: not $3's own build's:$own_differ"
}

echo "== apt, in a Debian root"
codename=$(python3 "$scripts/targets.py" this-debian --codename)
"$scripts/debian-root.sh" make "$codename" "$root" >"$tmp/root.log" 2>&1 ||
	{ cat "$tmp/root.log"; bad "no Debian root"; exit 1; }
in_root() { "$scripts/debian-root.sh" run "$root" "$@"; }
# The release's repository is the root's only one, set up as the README
# says: the keyring package from the first release, then its source.
: >"$root/etc/apt/sources.list"
rm -f "$root/etc/apt/sources.list.d/"*
mkdir -p "$root/setup"
cp "$(keyring_deb "$r1")" "$(keyring_deb "$r3")" "$tmp/$r1/sixteen.sources" "$root/setup/"
apt_version() { in_root dpkg-query -W -f '${Version}' "${1:-sixteen}" 2>/dev/null; }
apt_keys() { keys_of "$root/usr/share/keyrings/sixteen-archive-keyring.gpg"; }
serve "$tmp/$r1" "$root$served"
check "apt: install the first release's keyring package" \
	in_root apt-get install -y "/setup/$(basename "$(keyring_deb "$r1")")"
check "apt: install sixteen.sources" in_root install -m 0644 /setup/sixteen.sources /etc/apt/sources.list.d/
check "apt: update, with the release key alone" in_root apt-get update --error-on=any
check "apt: install sixteen" in_root apt-get install -y sixteen
is "apt: installed" "$(apt_version)" "$r1"
runs apt in_root sixteen
own apt "$root" "$r1"
# The next repository, its InRelease changed (its Packages' checksum
# replaced): apt takes nothing from it.
serve "$tmp/$fix" "$root$served"
inrelease=$root$served/apt/dists/stable/InRelease
cp "$inrelease" "$tmp/InRelease"
sha=$(sed -n 's/^ \([0-9a-f]\{64\}\) .*binary-.*\/Packages$/\1/p' "$inrelease" | head -1)
change "$inrelease" "$sha" "$(echo "$sha" | tr 0-9a-f a-f0-9)"
refuse "apt: a changed InRelease is refused" in_root apt-get update --error-on=any
# gpgv (Debian 12's apt) says BADSIG, sqv (Debian 13's) that it was manipulated.
grep -qE 'BADSIG|Message has been manipulated' "$tmp/out" && ok "apt: for its signature" ||
	{ bad "apt: refused, but not for the signature"; sed 's/^/  /' "$tmp/out"; }
in_root apt-get upgrade -y >"$tmp/out" 2>&1 || true
is "apt: nothing upgraded from it" "$(apt_version)" "$r1"
cp "$tmp/InRelease" "$inrelease"
# Then the releases as they come, with the commands of every upgrade: the
# fix first, the same version at the next revision.
for release in "$fix" "$r2" "$r3"; do
	serve "$tmp/$release" "$root$served"
	check "apt: update to $release's repository" in_root apt-get update --error-on=any
	check "apt: upgrade to $release" in_root apt-get upgrade -y
	is "apt: upgraded" "$(apt_version)" "$release"
	is "apt: the keyring package upgraded" "$(apt_version sixteen-archive-keyring)" "$release"
	runs apt in_root sixteen
	own apt "$root" "$release"
	# An older release's repository, signed by a key the system still
	# trusts: the upgrade takes nothing back.
	if [ "$release" = "$r2" ]; then
		serve "$tmp/$fix" "$root$served"
		check "apt: update to $fix's repository again" in_root apt-get update --error-on=any
		check "apt: upgrade from it" in_root apt-get upgrade -y
		is "apt: still" "$(apt_version)" "$r2"
		own apt "$root" "$r2"
	fi
done
is "apt: the keyring holds" "$(apt_keys)" "$new_key"
check "apt: back to $r1, kept in the newest repository" \
	in_root apt-get install -y --allow-downgrades "sixteen=$r1"
is "apt: after going back" "$(apt_version)" "$r1"
own apt "$root" "$r1"
# A system that skipped the middle release trusts the old key alone, and
# the newest repository is refused for the key it lacks, in the words the
# README explains; its way back is the README's too.
check "apt: a system that skipped $r2: the first keyring again" \
	in_root dpkg -i "/setup/$(basename "$(keyring_deb "$r1")")"
is "apt: its keyring holds" "$(apt_keys)" "$old_key"
refuse "apt: a system that skipped $r2: the update is refused" in_root apt-get update --error-on=any
grep -qE "NO_PUBKEY $(printf '%s' "$new_key" | tail -c 16)|Missing key $new_key" "$tmp/out" &&
	ok "apt: for the missing new key, as the README says" ||
	{ bad "apt: refused, but not for the new key"; sed 's/^/  /' "$tmp/out"; }
check "apt: the way back: the newest keyring package" \
	in_root apt-get install -y "/setup/$(basename "$(keyring_deb "$r3")")"
check "apt: then update" in_root apt-get update --error-on=any
check "apt: and upgrade" in_root apt-get upgrade -y
is "apt: upgraded" "$(apt_version)" "$r3"
own apt "$root" "$r3"
rm -rf "$root"

echo "== dnf, in installroots"
# dnf --installroot reads a gpgkey file: URL on the host, where a system's
# own dnf reads it in its root: the one option here that a real system
# needs not, pointing it into the root.
in_dnf() { # in_dnf INSTALLROOT ARG...
	in_dnf_root=$1
	shift
	dnf -y -q --installroot="$in_dnf_root" --releasever=1 --setopt=reposdir="$in_dnf_root/etc/yum.repos.d" \
		--setopt=install_weak_deps=0 --setopt=cachedir="$in_dnf_root/var/cache/dnf" \
		${in_dnf_key:+"--setopt=sixteen.gpgkey=file://$in_dnf_root/etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen"} "$@"
}
rpm_version() { rpm --root "$1" -q --qf '%{VERSION}-%{RELEASE}' "${2:-sixteen}" 2>/dev/null; }
rpm_keys() { keys_of "$1/etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen"; }
set_up() { # set_up INSTALLROOT: set up from the first release, as the README says
	mkdir -p "$1/etc/yum.repos.d"
	in_dnf_key=
	check "dnf: install the first release's sixteen-release" in_dnf "$1" install "$(release_rpm "$r1")"
	in_dnf_key=1
	check "dnf: install sixteen, importing the release key" in_dnf "$1" install sixteen
	is "dnf: installed ($rpm_arch)" "$(rpm_version "$1")" "$r1"
}
serve "$tmp/$r1" "$served"
set_up "$installroot"
runs dnf "$installroot/usr/bin/sixteen"
own dnf "$installroot" "$r1"
is "dnf: the key file holds" "$(rpm_keys "$installroot")" "$old_key"
# The next repository, its repomd.xml changed: dnf takes nothing from it,
# and its upgrade fails rather than skip the repository.
serve "$tmp/$fix" "$served"
repomd=$(find "$served/rpm" -name repomd.xml)
cp "$repomd" "$tmp/repomd.xml"
change "$repomd" '<revision>[0-9]*</revision>' '<revision>1</revision>'
refuse "dnf: a changed repomd.xml is refused" in_dnf "$installroot" --refresh makecache
grep -qi 'signature' "$tmp/out" && ok "dnf: for its signature" ||
	{ bad "dnf: refused, but not for the signature"; sed 's/^/  /' "$tmp/out"; }
refuse "dnf: upgrade fails on a changed repomd.xml" in_dnf "$installroot" --refresh upgrade
is "dnf: nothing upgraded from it" "$(rpm_version "$installroot")" "$r1"
cp "$tmp/repomd.xml" "$repomd"
for release in "$fix" "$r2" "$r3"; do
	serve "$tmp/$release" "$served"
	check "dnf: upgrade to $release" in_dnf "$installroot" --refresh upgrade
	is "dnf: upgraded" "$(rpm_version "$installroot")" "$release"
	is "dnf: sixteen-release upgraded" "$(rpm_version "$installroot" sixteen-release)" "$release"
	runs dnf "$installroot/usr/bin/sixteen"
	own dnf "$installroot" "$release"
	# An older release's repository: the upgrade takes nothing back.
	if [ "$release" = "$r2" ]; then
		serve "$tmp/$fix" "$served"
		check "dnf: upgrade from $fix's repository again" in_dnf "$installroot" --refresh upgrade
		is "dnf: still" "$(rpm_version "$installroot")" "$r2"
		own dnf "$installroot" "$r2"
	fi
done
is "dnf: the key file holds" "$(rpm_keys "$installroot")" "$new_key"
check "dnf: back to $r1, kept in the newest repository" in_dnf "$installroot" downgrade "sixteen-$r1"
is "dnf: after going back" "$(rpm_version "$installroot")" "$r1"
own dnf "$installroot" "$r1"
# A system that skipped the middle release.
skipped=$tmp/dnf-skipped
serve "$tmp/$r1" "$served"
set_up "$skipped"
serve "$tmp/$r3" "$served"
refuse "dnf: a system that skipped $r2: the upgrade is refused" in_dnf "$skipped" --refresh upgrade
grep -q 'repomd.xml GPG signature verification error' "$tmp/out" &&
	ok "dnf: for the repository's signature, as the README says" ||
	{ bad "dnf: refused, but not for the signature"; sed 's/^/  /' "$tmp/out"; }
check "dnf: the way back: the newest sixteen-release, with the repository left out" \
	in_dnf "$skipped" --disablerepo=sixteen install "$(release_rpm "$r3")"
check "dnf: then upgrade" in_dnf "$skipped" --refresh upgrade
is "dnf: upgraded" "$(rpm_version "$skipped")" "$r3"
own dnf "$skipped" "$r3"

# end_gpg_agents waits until each agent it ends is gone.
check "every gpg-agent of $tmp ended, by its process id" end_gpg_agents "$tmp"
if grep -q "$tmp" /proc/mounts; then bad "left mounted: $(grep "$tmp" /proc/mounts)"; else ok "nothing left mounted"; fi
# shellcheck disable=SC2009 # a process's arguments name its folder
if ps -eo args | grep -v grep | grep -q "$tmp"; then bad "left running: $(ps -eo pid,args | grep -v grep | grep "$tmp")"; else ok "nothing left running"; fi

[ "$fail" -eq 0 ] && echo "all passed"
exit "$fail"
