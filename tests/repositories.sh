#!/bin/sh
# Packs a build's .deb and .rpm twice, as this version and as the next
# one, makes each version's release folder as a release makes it (signed
# with a throwaway key, the newer one keeping the older's packages), and
# serves their repositories from file: URLs to the real clients:
# apt-get in a Debian root made by scripts/debian-root.sh, and
# dnf --installroot. Each installs sixteen with only the release key
# trusted, runs it, upgrades it when the newer repository replaces the
# older, goes back to the older version, and refuses the repository once
# its signed index (InRelease, repomd.xml) is changed.
#
#   repositories.sh CPACK BUILD_DIR
#   repositories.sh packages     the Debian packages it needs, one a line
set -eu

# What the checks use, as COMMAND:PACKAGE; scripts/install-deps.sh
# installs the packages.
tools='gpg:gnupg gpgconf:gnupg apt-ftparchive:apt-utils createrepo_c:createrepo-c
	dnf:dnf rpm:rpm dpkg-deb:dpkg debootstrap:debootstrap unshare:util-linux xz:xz-utils'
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

# shellcheck source=scripts/gpg-agents.sh
. "$scripts/gpg-agents.sh"

tmp=$(mktemp -d)
GNUPGHOME=$tmp/gnupg
export GNUPGHOME
unset SIXTEEN_SIGNING_KEY SIXTEEN_CODESIGN_CERT SIXTEEN_CODESIGN_KEY SIXTEEN_REQUIRE_SIGNATURE \
	SIXTEEN_PREVIOUS_RELEASE
root=$tmp/debian
installroot=$tmp/dnf
# Every gpg-agent whose home is here (the test's own, and the ones dnf's
# key checks start in its root) is ended by its process id, then
# everything goes.
cleanup() {
	status=$?
	end_gpg_agents "$tmp" || status=1
	rm -rf "$tmp"
	exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
own_folders
mkdir -m 700 "$GNUPGHOME"

echo "a throwaway release key ..."
gpg --batch --passphrase '' --quick-gen-key 'sixteen repository test <repository-test@example.invalid>' \
	rsa2048 sign 1d >"$tmp/gpg.log" 2>&1 || { cat "$tmp/gpg.log"; bad "gpg made no key"; exit 1; }
SIXTEEN_SIGNING_KEY=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null |
	awk -F: '/^fpr:/ { print $10; exit }')
export SIXTEEN_SIGNING_KEY

# This build's version, and the next one: the same build packed again
# under a higher version, as a later release would be.
old=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
new=$(echo "$old" | awk -F. -v OFS=. '{ $NF = $NF + 1; print }')
[ -n "$old" ] || { bad "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"; exit 1; }
release() { # release VERSION DAY [PREVIOUS]: $tmp/VERSION, as a release makes it
	echo "== the release of $1"
	"$cpack" --config "$build/CPackConfig.cmake" -G 'DEB;RPM' -D "CPACK_PACKAGE_VERSION=$1" \
		-B "$tmp/pack-$1" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; return 1; }
	mkdir "$tmp/$1"
	find "$tmp/pack-$1" -maxdepth 1 -type f -exec cp {} "$tmp/$1/" \;
	# A day later each: apt takes no Release from the future.
	SOURCE_DATE_EPOCH=$((1700000000 + 86400 * $2)) SIXTEEN_PREVIOUS_RELEASE=${3:-} sh -eu -c '
		"$1/sign-release.sh" packages "$2"
		"$1/make-repositories.sh" "$2"
		"$1/sign-release.sh" sums "$2"' sh "$scripts" "$tmp/$1"
}
release "$old" 1 || { bad "the release of $old failed"; exit 1; }
release "$new" 2 "$tmp/$old" || { bad "the release of $new failed"; exit 1; }

# What the repositories hold: each version's own, the newer the older's too.
count() { # count RELEASE: the versions in its Packages files, then its .rpm files
	echo "$(cat "$1"/apt/dists/stable/main/binary-*/Packages | grep -c '^Version:')" \
		"$(find "$1/rpm" -name '*.rpm' | wc -l)"
}
[ "$(count "$tmp/$old")" = "1 1" ] && ok "$old: its repositories hold it alone" ||
	bad "$old: its repositories hold (debs rpms) $(count "$tmp/$old")"
[ "$(count "$tmp/$new")" = "2 2" ] && ok "$new: its repositories keep $old beside it" ||
	bad "$new: its repositories hold (debs rpms) $(count "$tmp/$new")"
check "$new: sha256sum -c over the release, repositories included" \
	sh -c 'cd "$1" && sha256sum -c --strict --quiet SHA256SUMS' sh "$tmp/$new"
rpm_arch=$(rpm -qp --nosignature --qf '%{ARCH}' "$tmp/$old"/*.rpm)
ls -d "$tmp/$old/rpm/"* | sed 's|.*/|rpm folders: |'
grep -q '^Signed-By: /etc/apt/keyrings/sixteen.asc$' "$tmp/$old/sixteen.sources" ||
	bad "sixteen.sources: no Signed-By"
for line in gpgcheck=1 repo_gpgcheck=1 'gpgkey=.*/sixteen-signing-key.asc' 'baseurl=.*/rpm/\$basearch'; do
	grep -q "^$line\$" "$tmp/$old/sixteen.repo" || bad "sixteen.repo lacks $line"
done

# Serves RELEASE at $1/served, as the project's web server would.
serve() { # serve RELEASE TO
	rm -rf "$2"
	mkdir -p "$(dirname "$2")"
	cp -R "$1" "$2"
}
change() { # change FILE FROM TO: one line of FILE edited, as an attacker would
	sed -i "s|$2|$3|" "$1"
	grep -q "$3" "$1" || { bad "could not change $1"; return 1; }
}

echo "== apt, in a Debian root"
# shellcheck disable=SC1091 # the machine's own
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
"$scripts/debian-root.sh" make "$codename" "$root" >"$tmp/root.log" 2>&1 ||
	{ cat "$tmp/root.log"; bad "no Debian root"; exit 1; }
in_root() { "$scripts/debian-root.sh" run "$root" "$@"; }
# The release's repository is the root's only one, and the release key
# the only one it trusts for it: the user's setup from the README.
: >"$root/etc/apt/sources.list"
rm -f "$root/etc/apt/sources.list.d/"*
mkdir -p "$root/etc/apt/keyrings"
cp "$tmp/$old/sixteen-signing-key.asc" "$root/etc/apt/keyrings/sixteen.asc"
sed 's|^URIs: .*|URIs: file:/srv/sixteen/apt|' "$tmp/$old/sixteen.sources" \
	>"$root/etc/apt/sources.list.d/sixteen.sources"
serve "$tmp/$old" "$root/srv/sixteen"
apt_version() { in_root dpkg-query -W -f '${Version}' sixteen 2>/dev/null; }
runs() { # runs CLIENT COMMAND...: the program it installed writes its line
	client=$1
	shift
	if [ "$("$@" | od -An -c | tr -d ' \n')" = '16\n' ]; then
		ok "$client: the installed sixteen writes its line"
	else
		bad "$client: the installed sixteen does not write 16"
	fi
}
check "apt: update, with the release key alone" in_root apt-get update --error-on=any
check "apt: install sixteen" in_root apt-get install -y sixteen
[ "$(apt_version)" = "$old-1" ] && ok "apt: $old-1 installed" || bad "apt: installed: $(apt_version)"
runs apt in_root sixteen
# The newer repository, its InRelease changed (its Packages' checksum
# replaced): apt takes nothing from it.
serve "$tmp/$new" "$root/srv/sixteen"
inrelease=$root/srv/sixteen/apt/dists/stable/InRelease
cp "$inrelease" "$tmp/InRelease"
sha=$(sed -n 's/^ \([0-9a-f]\{64\}\) .*binary-.*\/Packages$/\1/p' "$inrelease" | head -1)
change "$inrelease" "$sha" "$(echo "$sha" | tr 0-9a-f a-f0-9)"
refuse "apt: a changed InRelease is refused" in_root apt-get update --error-on=any
# gpgv (Debian 12's apt) says BADSIG, sqv (Debian 13's) that it was manipulated.
grep -qE 'BADSIG|Message has been manipulated' "$tmp/out" && ok "apt: for its signature" ||
	{ bad "apt: refused, but not for the signature"; sed 's/^/  /' "$tmp/out"; }
in_root apt-get upgrade -y >"$tmp/out" 2>&1 || true
[ "$(apt_version)" = "$old-1" ] && ok "apt: nothing upgraded from it" || bad "apt: upgraded from it to $(apt_version)"
cp "$tmp/InRelease" "$inrelease"
check "apt: update to the newer repository" in_root apt-get update --error-on=any
check "apt: upgrade" in_root apt-get upgrade -y
[ "$(apt_version)" = "$new-1" ] && ok "apt: upgraded to $new-1" || bad "apt: after the upgrade: $(apt_version)"
runs apt in_root sixteen
check "apt: back to $old, kept in the newer repository" \
	in_root apt-get install -y --allow-downgrades "sixteen=$old-1"
[ "$(apt_version)" = "$old-1" ] && ok "apt: $old-1 again" || bad "apt: after going back: $(apt_version)"
rm -rf "$root"

echo "== dnf, in an installroot"
mkdir -p "$installroot" "$tmp/repos.d"
sed -e "s|^baseurl=.*/rpm/|baseurl=file://$tmp/served/rpm/|" \
	-e "s|^gpgkey=.*|gpgkey=file://$tmp/served/sixteen-signing-key.asc|" \
	"$tmp/$old/sixteen.repo" >"$tmp/repos.d/sixteen.repo"
in_dnf() {
	dnf -y -q --installroot="$installroot" --releasever=1 --setopt=reposdir="$tmp/repos.d" \
		--setopt=install_weak_deps=0 --setopt=skip_if_unavailable=False --setopt=cachedir="$installroot/var/cache/dnf" "$@"
}
rpm_version() { rpm --root "$installroot" -q --qf '%{VERSION}-%{RELEASE}' sixteen 2>/dev/null; }
serve "$tmp/$old" "$tmp/served"
check "dnf: install sixteen, importing the release key" in_dnf install sixteen
[ "$(rpm_version)" = "$old-1" ] && ok "dnf: $old-1 installed ($rpm_arch)" || bad "dnf: installed: $(rpm_version)"
runs dnf "$installroot/usr/bin/sixteen"
# The newer repository, its repomd.xml changed: dnf takes nothing from it.
serve "$tmp/$new" "$tmp/served"
repomd=$(find "$tmp/served/rpm" -name repomd.xml)
cp "$repomd" "$tmp/repomd.xml"
change "$repomd" '<revision>[0-9]*</revision>' '<revision>1</revision>'
refuse "dnf: a changed repomd.xml is refused" in_dnf --refresh makecache
grep -qi 'signature' "$tmp/out" && ok "dnf: for its signature" ||
	{ bad "dnf: refused, but not for the signature"; sed 's/^/  /' "$tmp/out"; }
in_dnf upgrade >"$tmp/out" 2>&1 || true
[ "$(rpm_version)" = "$old-1" ] && ok "dnf: nothing upgraded from it" || bad "dnf: upgraded from it to $(rpm_version)"
cp "$tmp/repomd.xml" "$repomd"
check "dnf: upgrade from the newer repository" in_dnf --refresh upgrade
[ "$(rpm_version)" = "$new-1" ] && ok "dnf: upgraded to $new-1" || bad "dnf: after the upgrade: $(rpm_version)"
runs dnf "$installroot/usr/bin/sixteen"
check "dnf: back to $old, kept in the newer repository" in_dnf downgrade sixteen
[ "$(rpm_version)" = "$old-1" ] && ok "dnf: $old-1 again" || bad "dnf: after going back: $(rpm_version)"

# end_gpg_agents waits until each agent it ends is gone.
check "every gpg-agent of $tmp ended, by its process id" end_gpg_agents "$tmp"
if grep -q "$tmp" /proc/mounts; then bad "left mounted: $(grep "$tmp" /proc/mounts)"; else ok "nothing left mounted"; fi
# shellcheck disable=SC2009 # a process's arguments name its folder
if ps -eo args | grep -v grep | grep -q "$tmp"; then bad "left running: $(ps -eo pid,args | grep -v grep | grep "$tmp")"; else ok "nothing left running"; fi

[ "$fail" -eq 0 ] && echo "all passed"
exit "$fail"
