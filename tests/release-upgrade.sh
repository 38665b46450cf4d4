#!/bin/sh
# Upgrades each Linux channel of this machine from one release to the
# next with the channel's own client, in private roots: apt-get in a
# Debian root (scripts/debian-root.sh), dnf --installroot and
# pacman --root, each given the two releases' own packages. After each
# install and upgrade the installed program is that release's own, byte
# for byte (its archive's), with its version's manual page, and a downgrade is refused where the client
# refuses one (apt-get -y without --allow-downgrades, dnf upgrade).
#
#   release-upgrade.sh FIRST SECOND     two release folders (dist/), in order
#   release-upgrade.sh packages         the Debian packages it needs, one a line
set -eu

tools='dpkg:dpkg gzip:gzip dnf:dnf rpm:rpm pacman:pacman-package-manager mmdebstrap:mmdebstrap
	bsdtar:libarchive-tools unshare:util-linux python3:python3'
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"
if [ "${1-}" = packages ]; then
	tool_packages
	exit 0
fi
if [ $# -ne 2 ]; then
	echo "usage: $0 FIRST SECOND" >&2
	exit 2
fi
first=$(cd "$1" && pwd) second=$(cd "$2" && pwd)
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
need_tools "release upgrades"
[ "$(id -u)" -eq 0 ] || { echo "FAIL: a Debian root and dnf --installroot need root"; exit 1; }
own_runtime "$0" "$@"

tmp=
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
own_folders

version_of() { # version_of DIST: the version of its source archive
	find "$1" -maxdepth 1 -name 'sixteen-*.tar.gz' ! -name 'sixteen-*-*' | sed 's|.*/sixteen-||; s|\.tar\.gz$||'
}
one() { # one DIST PATTERN: the one file of DIST that PATTERN names
	one_found=$(find "$1" -maxdepth 1 -name "$2")
	[ -n "$one_found" ] && [ "$(echo "$one_found" | wc -l)" -eq 1 ] || { bad "not one $2 in $1: $one_found"; exit 1; }
	echo "$one_found"
}
v1=$(version_of "$first") v2=$(version_of "$second")
[ -n "$v1" ] && [ -n "$v2" ] && [ "$v1" != "$v2" ] || { bad "two releases of two versions, not '$v1' and '$v2'"; exit 1; }
machine=$(uname -m)
deb_arch=$(dpkg --print-architecture)
echo "== from $v1 to $v2, on $machine"
for n in 1 2; do
	eval "dist=\$$([ $n = 1 ] && echo first || echo second) v=\$v$n"
	# shellcheck disable=SC2154 # set by the eval
	archive=$(one "$dist" "sixteen-$v-linux-$machine.tar.gz")
	tar -xzOf "$archive" "sixteen-$v-linux-$machine/bin/sixteen" >"$tmp/program-$n"
	cp "$(one "$dist" "sixteen_${v}-*_$deb_arch.deb")" "$tmp/$n.deb"
	cp "$(one "$dist" "sixteen-$v-*.$machine.rpm")" "$tmp/$n.rpm"
	cp "$(one "$dist" "sixteen-$v-*-$machine.pkg.tar.zst")" "$tmp/$n.pkg.tar.zst"
done
is() { # is WHAT FOUND EXPECTED
	[ "$2" = "$3" ] && ok "$1: $3" || bad "$1: $2, not $3"
}
installed() { # installed CLIENT ROOT N: ROOT holds release N's own program and manual page
	installed_version=$(eval echo "\$v$3")
	if cmp -s "$2/usr/bin/sixteen" "$tmp/program-$3"; then
		ok "$1: the installed program is $installed_version's own"
	else
		bad "$1: the installed program is not $installed_version's own"
	fi
	[ "$("$2/usr/bin/sixteen" | od -An -c | tr -d ' \n')" = '16\n' ] && ok "$1: it writes its line" ||
		bad "$1: it does not write 16"
	# The program is the same bytes in both releases: the page names its version.
	if gzip -dc "$2/usr/share/man/man1/sixteen.1.gz" 2>/dev/null | grep -q "^\.TH .* \"sixteen $installed_version\""; then
		ok "$1: the installed manual page is $installed_version's"
	else
		bad "$1: the installed manual page is not $installed_version's"
	fi
}

echo "== apt-get, in a Debian root"
root=$tmp/debian
codename=$(python3 "$scripts/targets.py" this-debian --codename)
"$scripts/debian-root.sh" make "$codename" "$root" >"$tmp/root.log" 2>&1 ||
	{ cat "$tmp/root.log"; bad "no Debian root"; exit 1; }
in_root() { "$scripts/debian-root.sh" run "$root" "$@"; }
mkdir "$root/setup"
cp "$tmp/1.deb" "$tmp/2.deb" "$root/setup/"
deb_version() { in_root dpkg-query -W -f '${Version}' sixteen 2>/dev/null; }
check "apt-get: install $v1" in_root apt-get install -y /setup/1.deb
is "apt-get: installed" "$(deb_version)" "$(dpkg-deb -f "$tmp/1.deb" Version)"
installed apt-get "$root" 1
check "apt-get: upgrade to $v2" in_root apt-get install -y /setup/2.deb
is "apt-get: upgraded" "$(deb_version)" "$(dpkg-deb -f "$tmp/2.deb" Version)"
installed apt-get "$root" 2
refuse "apt-get: back to $v1 with -y alone is refused" in_root apt-get install -y /setup/1.deb
is "apt-get: still" "$(deb_version)" "$(dpkg-deb -f "$tmp/2.deb" Version)"

echo "== dnf, in an installroot"
installroot=$tmp/dnf
mkdir -p "$installroot/etc/yum.repos.d"
in_dnf() {
	dnf -y -q --installroot="$installroot" --releasever=1 --setopt=reposdir="$installroot/etc/yum.repos.d" \
		--setopt=install_weak_deps=0 --setopt=cachedir="$installroot/var/cache/dnf" --nogpgcheck "$@"
}
rpm_version() { rpm --root "$installroot" -q --qf '%{VERSION}-%{RELEASE}' sixteen 2>/dev/null; }
rpm_of() { rpm -qp --nosignature --qf '%{VERSION}-%{RELEASE}' "$1"; }
check "dnf: install $v1" in_dnf install "$tmp/1.rpm"
is "dnf: installed" "$(rpm_version)" "$(rpm_of "$tmp/1.rpm")"
installed dnf "$installroot" 1
check "dnf: upgrade to $v2" in_dnf upgrade "$tmp/2.rpm"
is "dnf: upgraded" "$(rpm_version)" "$(rpm_of "$tmp/2.rpm")"
installed dnf "$installroot" 2
# dnf says there is nothing to do, and may exit 0: what counts is what stays.
in_dnf upgrade "$tmp/1.rpm" >"$tmp/out" 2>&1 || true
is "dnf: an upgrade to $v1 takes nothing" "$(rpm_version)" "$(rpm_of "$tmp/2.rpm")"

echo "== pacman, in a root of its own"
proot=$tmp/pacman
mkdir -p "$proot/var/lib/pacman" "$proot/var/cache/pacman/pkg" "$proot/etc/pacman.d/hooks" "$proot/var/log"
# The packages without their signatures beside them: this root trusts no
# key, and the releases' signatures are checked where the repositories are.
printf '[options]\nArchitecture = auto\nSigLevel = Never\nLocalFileSigLevel = Never\n' >"$proot/etc/pacman.conf"
in_pacman() {
	unshare --net pacman --config "$proot/etc/pacman.conf" --root "$proot" --dbpath "$proot/var/lib/pacman" \
		--cachedir "$proot/var/cache/pacman/pkg" --hookdir "$proot/etc/pacman.d/hooks" \
		--logfile "$proot/var/log/pacman.log" "$@"
}
pacman_version() { in_pacman -Q sixteen 2>/dev/null | sed 's/^[^ ]* //'; }
pkg_of() { bsdtar -xOf "$1" .PKGINFO | sed -n 's/^pkgver = //p'; }
check "pacman: install $v1" in_pacman -U --noconfirm "$tmp/1.pkg.tar.zst"
is "pacman: installed" "$(pacman_version)" "$(pkg_of "$tmp/1.pkg.tar.zst")"
installed pacman "$proot" 1
check "pacman: upgrade to $v2" in_pacman -U --noconfirm "$tmp/2.pkg.tar.zst"
is "pacman: upgraded" "$(pacman_version)" "$(pkg_of "$tmp/2.pkg.tar.zst")"
installed pacman "$proot" 2

if [ "$fail" -ne 0 ]; then
	echo "FAIL: the upgrade from $v1 to $v2"
	exit 1
fi
echo "ok: every channel upgraded from $v1 to $v2"
