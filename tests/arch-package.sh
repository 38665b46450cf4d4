#!/bin/sh
# Packs a build's release archive as a release does, then makes Arch
# Linux's package of it twice (scripts/arch_packages.py), the second time
# with another umask, time zone and locale, and checks the package: the
# same bytes both times; its name, and the machine its .PKGINFO names
# against the program's ELF header; the .PKGINFO's licence, URL and
# packager, those the build's .rpm carries; its files, exactly the
# program (the archive's own), the manual page compressed, and the
# licence and notices in usr/share/licenses/sixteen; the paths makepkg
# records; and the program, run from the package, writing its line.
#
#   arch-package.sh CPACK BUILD_DIR [EMULATOR...]
#   arch-package.sh packages     the Debian packages it needs, one a line
set -eu

# What the checks use, as COMMAND:PACKAGE; scripts/install-deps.sh
# installs the packages.
tools='makepkg:makepkg pacman:pacman-package-manager bsdtar:libarchive-tools fakeroot:fakeroot zstd:zstd unshare:util-linux
	setpriv:util-linux readelf:binutils python3:python3'
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/checks.sh
. "$here/checks.sh"
if [ "${1-}" = packages ]; then
	tool_packages
	exit 0
fi
if [ $# -lt 2 ]; then
	echo "usage: $0 CPACK BUILD_DIR [EMULATOR...]" >&2
	exit 2
fi
cpack=$1 build=$2
shift 2
need_tools "Arch Linux package checks"
. "$here/../scripts/one-file.sh"
maker=$here/../scripts/arch_packages.py

tmp=
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with 'trap "" INT TERM; rm -rf "$tmp"'
tmp=$(new_folder)
own_folders

arch=$(cpack_value CPACK_SIXTEEN_PACMAN_ARCHITECTURE)
version=$(cpack_value CPACK_PACKAGE_VERSION)
[ -n "$arch" ] && [ -n "$version" ] || { bad "the build's CPack configuration names no Arch machine or version"; exit 1; }

echo "packing ..."
"$cpack" --config "$build/CPackConfig.cmake" -G TGZ -B "$tmp/packages" >"$tmp/cpack.log" 2>&1 || {
	cat "$tmp/cpack.log"
	bad "cpack failed"
	exit 1
}
archive=$(one_file "FAIL: cpack made" "$tmp/packages" '*.tar.gz')
mkdir "$tmp/archive"
tar xzf "$archive" -C "$tmp/archive"
top=$tmp/archive/$(basename "$archive" .tar.gz)

SOURCE_DATE_EPOCH=1700000000
export SOURCE_DATE_EPOCH
name=sixteen-$version-1-$arch.pkg.tar.zst
check "makepkg makes $name" /usr/bin/python3 -B "$maker" package "$build/CPackConfig.cmake" "$archive" "$tmp/first"
[ -f "$tmp/first/$name" ] || { bad "no $name"; exit 1; }
check "made again elsewhere, it is the same bytes" sh -euc '
	umask 077
	TZ=Pacific/Chatham LC_ALL=C.UTF-8 /usr/bin/python3 -B "$1" package "$2" "$3" "$4"
	cmp "$5" "$4/$(basename "$5")"' sh "$maker" "$build/CPackConfig.cmake" "$archive" "$tmp/second" "$tmp/first/$name"
package=$tmp/first/$name

# The machine pacman's name means, against the program's ELF header.
elf=$(readelf -hW "$top/bin/sixteen")
field() { printf '%s\n' "$elf" | sed -n "s/^ *$1: *//p"; }
case $arch in
x86_64) want='ELF64 Advanced Micro Devices X86-64' ;;
i686) want='ELF32 Intel 80386' ;;
aarch64) want='ELF64 AArch64' ;;
armv7h) want='ELF32 ARM hard-float' ;;
riscv64) want='ELF64 RISC-V' ;;
*) want="a machine this test does not know ($arch)" ;;
esac
got="$(field Class) $(field Machine)"
[ "$arch" != armv7h ] || case $(field Flags) in *hard-float*) got="$got hard-float" ;; esac
if [ "$got" = "$want" ]; then ok "$name is for $arch, as its program is"; else bad "$name says $arch ($want), its program is $got"; fi

bsdtar -xOf "$package" .PKGINFO >"$tmp/PKGINFO"
bsdtar -xOf "$package" .BUILDINFO >"$tmp/BUILDINFO"
pkginfo() { sed -n "s/^$1 = //p" "$tmp/PKGINFO"; }
buildinfo() { sed -n "s/^$1 = //p" "$tmp/BUILDINFO"; }
while read -r key expected; do
	if [ "$(pkginfo "$key")" = "$expected" ]; then ok ".PKGINFO $key is $expected"; else bad ".PKGINFO $key is '$(pkginfo "$key")', not '$expected'"; fi
done <<EOF
pkgname sixteen
pkgver $version-1
arch $arch
license $(cpack_value CPACK_RPM_PACKAGE_LICENSE)
url $(cpack_value CPACK_PACKAGE_HOMEPAGE_URL)
packager $(cpack_value CPACK_PACKAGE_CONTACT)
builddate $SOURCE_DATE_EPOCH
EOF
[ -z "$(pkginfo depend)" ] && ok "it depends on nothing: its program is static" || bad "it depends on: $(pkginfo depend)"
# Where makepkg worked, as every machine records it.
if [ "$(buildinfo builddir) $(buildinfo startdir)" = "/tmp/build /tmp/start" ]; then
	ok ".BUILDINFO records the fixed folders makepkg worked in"
else
	bad ".BUILDINFO records builddir $(buildinfo builddir), startdir $(buildinfo startdir)"
fi

bsdtar -tf "$package" | grep -v '/$' | sort >"$tmp/files"
sort >"$tmp/expected" <<'EOF'
.BUILDINFO
.MTREE
.PKGINFO
usr/bin/sixteen
usr/share/licenses/sixteen/LICENSE
usr/share/licenses/sixteen/THIRD-PARTY-NOTICES
usr/share/man/man1/sixteen.1.gz
EOF
check "its files are the program, its manual page, licence and notices" diff "$tmp/expected" "$tmp/files"
mkdir "$tmp/root"
bsdtar -xpf "$package" -C "$tmp/root"
check "its program is the archive's" cmp "$top/bin/sixteen" "$tmp/root/usr/bin/sixteen"
check "its licence is the archive's" cmp "$top/share/doc/sixteen/LICENSE" "$tmp/root/usr/share/licenses/sixteen/LICENSE"
check "its notices are the archive's" cmp "$top/share/doc/sixteen/THIRD-PARTY-NOTICES" \
	"$tmp/root/usr/share/licenses/sixteen/THIRD-PARTY-NOTICES"
check "its manual page is the archive's, compressed" sh -c 'gzip -dc "$1" | cmp "$2" -' sh \
	"$tmp/root/usr/share/man/man1/sixteen.1.gz" "$top/share/man/man1/sixteen.1"
modes=$(bsdtar -tvf "$package" usr/bin/sixteen | awk '{ print $1, $3, $4 }')
[ "$modes" = "-rwxr-xr-x root root" ] && ok "its program is root's, mode 755" || bad "its program is $modes"

# shellcheck disable=SC2068 # the emulator's words
if "$@" "$tmp/root/usr/bin/sixteen" >"$tmp/stdout" 2>"$tmp/stderr"; then status=0; else status=$?; fi
printf '16\n' >"$tmp/want"
if [ "$status" -eq 0 ] && cmp -s "$tmp/want" "$tmp/stdout" && [ ! -s "$tmp/stderr" ]; then
	ok "the packaged program writes 16 and a line end, and nothing else"
else
	bad "the packaged program exited $status, wrote $(od -c "$tmp/stdout" | head -2) and $(wc -c <"$tmp/stderr") bytes to standard error"
fi

refuse "a Linux archive of no release name is refused" /usr/bin/python3 -B "$maker" package \
	"$build/CPackConfig.cmake" "$tmp/files" "$tmp/third"
exit "$fail"
