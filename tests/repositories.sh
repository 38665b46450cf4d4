#!/bin/sh
# Packs a build's .deb and .rpm three times, as this version and the two
# after it, and makes each version's release folder as a release makes
# it, with throwaway keys across a change of key: the first signed by the
# old key; the second by the old key, its keyring packages holding the new
# one too; the third by the new key alone, each keeping the packages of
# the one before, which must be refused when a copy of it was changed.
# Their repositories are served from file: URLs to the real clients:
# apt-get in a Debian root made by scripts/debian-root.sh, and
# dnf --installroot. Each is set up from the first release's keyring
# package as the README says, installs sixteen, runs it, refuses a
# repository whose signed index (InRelease, repomd.xml) is changed (dnf's
# upgrade failing), upgrades through both later releases with the
# system's own commands, and goes back to the first version; a system that skipped the middle
# release is refused for the key it lacks, and comes back the README's way.
#
#   repositories.sh CPACK BUILD_DIR
#   repositories.sh packages     the Debian packages it needs, one a line
set -eu

# What the checks use, as COMMAND:PACKAGE; scripts/install-deps.sh
# installs the packages.
tools='gpg:gnupg gpgv:gpgv gpgconf:gnupg apt-ftparchive:apt-utils createrepo_c:createrepo-c
	dnf:dnf rpm:rpm rpmbuild:rpm dpkg-deb:dpkg mmdebstrap:mmdebstrap unshare:util-linux
	xz:xz-utils python3:python3'
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"
if [ "${1-}" = packages ]; then
	tool_packages
	exit 0
fi
if [ $# -ne 2 ]; then
	echo "usage: $0 CPACK BUILD_DIR" >&2
	exit 2
fi
cpack=$1 build=$2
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
trap cleanup EXIT
trap 'trap "" INT TERM; exit 130' INT
trap 'trap "" INT TERM; exit 143' TERM
# With its output's reader gone (ctest, or a pipe's reader, ends at once on
# TERM), a write, sh's own "Terminated" for a command the signal ended
# among them, fails instead of ending the shell by SIGPIPE before its traps run.
trap : PIPE
# mktemp runs to its end: the trap learns the name of what it made.
tmp=$(trap '' INT TERM; mktemp -d)
GNUPGHOME=$tmp/gnupg
export GNUPGHOME
unset SIXTEEN_SIGNING_KEY SIXTEEN_NEXT_SIGNING_KEY SIXTEEN_CODESIGN_CERT SIXTEEN_CODESIGN_KEY SIXTEEN_REQUIRE_SIGNATURE \
	SIXTEEN_PREVIOUS_RELEASE SIXTEEN_REPOSITORY_URL
root=$tmp/debian
installroot=$tmp/dnf
own_folders
mkdir -m 700 "$GNUPGHOME"

rotation_keys "repository test"

# This build's version and the next two: the same build packed again
# under higher versions, as later releases would be. Where dist/ is
# served, the repositories' URL in what the releases give users, is one
# path both clients see: the host's, for dnf, and the same path inside
# the Debian root.
v1=$(cpack_value CPACK_PACKAGE_VERSION)
[ -n "$v1" ] || { bad "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"; exit 1; }
next_version() { echo "$1" | awk -F. -v OFS=. '{ $NF = $NF + 1; print }'; }
v2=$(next_version "$v1") v3=$(next_version "$(next_version "$v1")")
served=$tmp/served
SIXTEEN_REPOSITORY_URL=file://$served
export SIXTEEN_REPOSITORY_URL
pack() { # pack VERSION: $tmp/pack-VERSION, this build's .deb and .rpm as VERSION
	"$cpack" --config "$build/CPackConfig.cmake" -G 'DEB;RPM' -D "CPACK_PACKAGE_VERSION=$1" \
		-B "$tmp/pack-$1" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; return 1; }
}
release() { # release VERSION DAY KEY NEXT_KEY [PREVIOUS]: $tmp/VERSION, as a release makes it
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
# keyring packages holding the new one too; the new key alone.
release "$v1" 1 old '' || { bad "the release of $v1 failed"; exit 1; }
release "$v2" 2 old new "$tmp/$v1" || { bad "the release of $v2 failed"; exit 1; }
release "$v3" 3 new '' "$tmp/$v2" || { bad "the release of $v3 failed"; exit 1; }
deb_arch=$(dpkg-deb -f "$tmp/$v1"/sixteen_*.deb Architecture)
rpm_arch=$(rpm -qp --nosignature --qf '%{ARCH}' "$tmp/$v1/sixteen-$v1"-*.rpm)
keyring_deb() { echo "$tmp/$1/sixteen-archive-keyring_$1-1_all.deb"; }
release_rpm() { echo "$tmp/$1/sixteen-release-$1-1.noarch.rpm"; }

# What each release holds: its repositories keep the earlier ones'
# packages, and its keyring packages the keys of its place in the change.
count() { # count RELEASE: the sixteen versions in its Packages files, then its sixteen .rpm files
	echo "$(cat "$1"/apt/dists/stable/main/binary-*/Packages | grep -c '^Package: sixteen$')" \
		"$(find "$1/rpm" -name 'sixteen-[0-9]*.rpm' | wc -l)"
}
n=0
for version in "$v1" "$v2" "$v3"; do
	n=$((n + 1))
	[ "$(count "$tmp/$version")" = "$n $n" ] && ok "$version: its repositories hold sixteen in $n version(s)" ||
		bad "$version: its repositories hold (debs rpms) $(count "$tmp/$version"), not $n $n"
	grep -q "^Package: sixteen-archive-keyring$" "$tmp/$version/apt/dists/stable/main/binary-$deb_arch/Packages" &&
		ok "$version: the apt repository holds sixteen-archive-keyring" || bad "$version: no keyring in the apt repository"
	for folder in "$tmp/$version/rpm/"*; do
		[ -e "$folder/$(basename "$(release_rpm "$version")")" ] &&
			ok "$version: rpm/${folder##*/} holds sixteen-release" || bad "$version: rpm/${folder##*/} lacks sixteen-release"
	done
	check "$version: sha256sum -c over the release, repositories included" \
		sh -c 'cd "$1" && sha256sum -c --strict --quiet SHA256SUMS' sh "$tmp/$version"
	dpkg-deb --fsys-tarfile "$(keyring_deb "$version")" | tar -xOf - ./usr/share/keyrings/sixteen-archive-keyring.gpg \
		>"$tmp/keyring.gpg"
	case $version in "$v1") expected=$old_key ;; "$v2") expected="$old_key $new_key" ;; *) expected=$new_key ;; esac
	for file in "$tmp/keyring.gpg" "$tmp/$version/sixteen-signing-key.asc"; do
		what=$version:\ $([ "$file" = "$tmp/keyring.gpg" ] && echo "the keyring" || echo "sixteen-signing-key.asc")
		[ "$(keys_of "$file")" = "$expected" ] && ok "$what holds the keys $expected" ||
			bad "$what holds $(keys_of "$file"), not $expected"
	done
done
# The middle release's SHA256SUMS is signed by both keys, so that the
# next release, and a user who has only the new key, can check it.
gpg --batch --export "$new_key" >"$tmp/new.gpg"
# gpgv's status is not 0 for the old key's signature, which it cannot check.
gpgv --status-fd 1 --keyring "$tmp/new.gpg" "$tmp/$v2/SHA256SUMS.asc" "$tmp/$v2/SHA256SUMS" >"$tmp/out" 2>&1 || true
if grep -q "^\[GNUPG:\] VALIDSIG .* $new_key\$" "$tmp/out" && ! grep -q '^\[GNUPG:\] BADSIG' "$tmp/out"; then
	ok "$v2: SHA256SUMS.asc is a good signature of the new key too"
else
	bad "$v2: SHA256SUMS.asc has no good signature of the new key"
	sed 's/^/  /' "$tmp/out"
fi
ls -d "$tmp/$v1/rpm/"* | sed 's|.*/|rpm folders: |'
grep -q '^Signed-By: /usr/share/keyrings/sixteen-archive-keyring.gpg$' "$tmp/$v1/sixteen.sources" ||
	bad "sixteen.sources: no Signed-By the keyring package's file"
for line in gpgcheck=1 repo_gpgcheck=1 skip_if_unavailable=False \
	'gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen' 'baseurl=.*/rpm/\$basearch'; do
	grep -q "^$line\$" "$tmp/$v1/sixteen.repo" || bad "sixteen.repo lacks $line"
done

# A previous release is carried only as it was signed: each case is a
# copy of one, changed, given to the next release's repositories, which
# must stop and name what is wrong.
flip() { # flip FILE: one byte of FILE changed, near its end
	python3 "$here/flip-byte.py" "$1" -100
}
deb1=sixteen_${v1}-1_$deb_arch.deb
rpm1=$(basename "$tmp/$v1/sixteen-$v1"-*.rpm)
rpm_folder=$(basename "$(dirname "$(find "$tmp/$v1/rpm" -name "$rpm1")")")
while IFS='|' read -r what key change words; do
	rm -rf "$tmp/changed" "$tmp/next"
	cp -R "$tmp/$v1" "$tmp/changed"
	(cd "$tmp/changed" && eval "$change")
	mkdir "$tmp/next"
	find "$tmp/pack-$v2" -maxdepth 1 -type f -exec cp {} "$tmp/next/" \;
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
cp -R "$tmp/$v1" "$tmp/changed"
flip "$tmp/changed/rpm/$rpm_folder/$rpm1"
refuse "a previous release with a changed .rpm: refused before the build" env \
	SIXTEEN_PREVIOUS_RELEASE="$tmp/changed" SIXTEEN_SIGNING_KEY="$old_key" "$scripts/make-repositories.sh" check
grep -qF "rpm/$rpm_folder/$rpm1 does not match" "$tmp/out" && ok "it names rpm/$rpm_folder/$rpm1" ||
	{ bad "the early check does not name the .rpm"; sed 's/^/  /' "$tmp/out"; }
check "the early check takes the intact release" env \
	SIXTEEN_PREVIOUS_RELEASE="$tmp/$v1" SIXTEEN_SIGNING_KEY="$old_key" "$scripts/make-repositories.sh" check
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
is() { # is WHAT FOUND EXPECTED
	[ "$2" = "$3" ] && ok "$1: $3" || bad "$1: $2, not $3"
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
cp "$(keyring_deb "$v1")" "$(keyring_deb "$v3")" "$tmp/$v1/sixteen.sources" "$root/setup/"
apt_version() { in_root dpkg-query -W -f '${Version}' "${1:-sixteen}" 2>/dev/null; }
apt_keys() { keys_of "$root/usr/share/keyrings/sixteen-archive-keyring.gpg"; }
serve "$tmp/$v1" "$root$served"
check "apt: install the first release's keyring package" \
	in_root apt-get install -y "/setup/$(basename "$(keyring_deb "$v1")")"
check "apt: install sixteen.sources" in_root install -m 0644 /setup/sixteen.sources /etc/apt/sources.list.d/
check "apt: update, with the release key alone" in_root apt-get update --error-on=any
check "apt: install sixteen" in_root apt-get install -y sixteen
is "apt: installed" "$(apt_version)" "$v1-1"
runs apt in_root sixteen
# The next repository, its InRelease changed (its Packages' checksum
# replaced): apt takes nothing from it.
serve "$tmp/$v2" "$root$served"
inrelease=$root$served/apt/dists/stable/InRelease
cp "$inrelease" "$tmp/InRelease"
sha=$(sed -n 's/^ \([0-9a-f]\{64\}\) .*binary-.*\/Packages$/\1/p' "$inrelease" | head -1)
change "$inrelease" "$sha" "$(echo "$sha" | tr 0-9a-f a-f0-9)"
refuse "apt: a changed InRelease is refused" in_root apt-get update --error-on=any
# gpgv (Debian 12's apt) says BADSIG, sqv (Debian 13's) that it was manipulated.
grep -qE 'BADSIG|Message has been manipulated' "$tmp/out" && ok "apt: for its signature" ||
	{ bad "apt: refused, but not for the signature"; sed 's/^/  /' "$tmp/out"; }
in_root apt-get upgrade -y >"$tmp/out" 2>&1 || true
is "apt: nothing upgraded from it" "$(apt_version)" "$v1-1"
cp "$tmp/InRelease" "$inrelease"
# Then the releases as they come, with the commands of every upgrade.
for version in "$v2" "$v3"; do
	serve "$tmp/$version" "$root$served"
	check "apt: update to $version's repository" in_root apt-get update --error-on=any
	check "apt: upgrade to $version" in_root apt-get upgrade -y
	is "apt: upgraded" "$(apt_version)" "$version-1"
	is "apt: the keyring package upgraded" "$(apt_version sixteen-archive-keyring)" "$version-1"
	runs apt in_root sixteen
done
is "apt: the keyring holds" "$(apt_keys)" "$new_key"
check "apt: back to $v1, kept in the newest repository" \
	in_root apt-get install -y --allow-downgrades "sixteen=$v1-1"
is "apt: after going back" "$(apt_version)" "$v1-1"
# A system that skipped the middle release trusts the old key alone, and
# the newest repository is refused for the key it lacks, in the words the
# README explains; its way back is the README's too.
check "apt: a system that skipped $v2: the first keyring again" \
	in_root dpkg -i "/setup/$(basename "$(keyring_deb "$v1")")"
is "apt: its keyring holds" "$(apt_keys)" "$old_key"
refuse "apt: a system that skipped $v2: the update is refused" in_root apt-get update --error-on=any
grep -qE "NO_PUBKEY $(printf '%s' "$new_key" | tail -c 16)|Missing key $new_key" "$tmp/out" &&
	ok "apt: for the missing new key, as the README says" ||
	{ bad "apt: refused, but not for the new key"; sed 's/^/  /' "$tmp/out"; }
check "apt: the way back: the newest keyring package" \
	in_root apt-get install -y "/setup/$(basename "$(keyring_deb "$v3")")"
check "apt: then update" in_root apt-get update --error-on=any
check "apt: and upgrade" in_root apt-get upgrade -y
is "apt: upgraded" "$(apt_version)" "$v3-1"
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
	check "dnf: install the first release's sixteen-release" in_dnf "$1" install "$(release_rpm "$v1")"
	in_dnf_key=1
	check "dnf: install sixteen, importing the release key" in_dnf "$1" install sixteen
	is "dnf: installed ($rpm_arch)" "$(rpm_version "$1")" "$v1-1"
}
serve "$tmp/$v1" "$served"
set_up "$installroot"
runs dnf "$installroot/usr/bin/sixteen"
is "dnf: the key file holds" "$(rpm_keys "$installroot")" "$old_key"
# The next repository, its repomd.xml changed: dnf takes nothing from it,
# and its upgrade fails rather than skip the repository.
serve "$tmp/$v2" "$served"
repomd=$(find "$served/rpm" -name repomd.xml)
cp "$repomd" "$tmp/repomd.xml"
change "$repomd" '<revision>[0-9]*</revision>' '<revision>1</revision>'
refuse "dnf: a changed repomd.xml is refused" in_dnf "$installroot" --refresh makecache
grep -qi 'signature' "$tmp/out" && ok "dnf: for its signature" ||
	{ bad "dnf: refused, but not for the signature"; sed 's/^/  /' "$tmp/out"; }
refuse "dnf: upgrade fails on a changed repomd.xml" in_dnf "$installroot" --refresh upgrade
is "dnf: nothing upgraded from it" "$(rpm_version "$installroot")" "$v1-1"
cp "$tmp/repomd.xml" "$repomd"
for version in "$v2" "$v3"; do
	serve "$tmp/$version" "$served"
	check "dnf: upgrade to $version" in_dnf "$installroot" --refresh upgrade
	is "dnf: upgraded" "$(rpm_version "$installroot")" "$version-1"
	is "dnf: sixteen-release upgraded" "$(rpm_version "$installroot" sixteen-release)" "$version-1"
	runs dnf "$installroot/usr/bin/sixteen"
done
is "dnf: the key file holds" "$(rpm_keys "$installroot")" "$new_key"
check "dnf: back to $v1, kept in the newest repository" in_dnf "$installroot" downgrade "sixteen-$v1"
is "dnf: after going back" "$(rpm_version "$installroot")" "$v1-1"
# A system that skipped the middle release.
skipped=$tmp/dnf-skipped
serve "$tmp/$v1" "$served"
set_up "$skipped"
serve "$tmp/$v3" "$served"
refuse "dnf: a system that skipped $v2: the upgrade is refused" in_dnf "$skipped" --refresh upgrade
grep -q 'repomd.xml GPG signature verification error' "$tmp/out" &&
	ok "dnf: for the repository's signature, as the README says" ||
	{ bad "dnf: refused, but not for the signature"; sed 's/^/  /' "$tmp/out"; }
check "dnf: the way back: the newest sixteen-release, with the repository left out" \
	in_dnf "$skipped" --disablerepo=sixteen install "$(release_rpm "$v3")"
check "dnf: then upgrade" in_dnf "$skipped" --refresh upgrade
is "dnf: upgraded" "$(rpm_version "$skipped")" "$v3-1"

# end_gpg_agents waits until each agent it ends is gone.
check "every gpg-agent of $tmp ended, by its process id" end_gpg_agents "$tmp"
if grep -q "$tmp" /proc/mounts; then bad "left mounted: $(grep "$tmp" /proc/mounts)"; else ok "nothing left mounted"; fi
# shellcheck disable=SC2009 # a process's arguments name its folder
if ps -eo args | grep -v grep | grep -q "$tmp"; then bad "left running: $(ps -eo pid,args | grep -v grep | grep "$tmp")"; else ok "nothing left running"; fi

[ "$fail" -eq 0 ] && echo "all passed"
exit "$fail"
