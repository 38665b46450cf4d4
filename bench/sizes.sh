#!/bin/sh
# Stripped size of each build of sixteen, as an install or a release
# archive holds it, beside its target: at most 32 KiB for the x86 musl
# static PIEs, 16 KiB for a Windows executable. (aarch64 lays its segments
# out for 64 KiB pages, which pads the file.)
#
#   bench/sizes.sh [BUILD_DIR...]    default: every folder in build/
set -eu

cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build/*/
tmp=
trap 'rm -rf "$tmp"' EXIT
# Stopped, it cleans up too.
trap 'exit 130' INT
trap 'exit 143' TERM
tmp=$(mktemp -d)

printf '%-28s %10s  %s\n' build bytes target
for dir in "$@"; do
	dir=${dir%/}
	[ -f "$dir/cmake_install.cmake" ] || continue
	prefix=$tmp/$(basename "$dir")
	cmake --install "$dir" --prefix "$prefix" --strip >/dev/null
	case $(basename "$dir") in
	linux-musl-x86_64 | linux-musl-i686) target='<= 32768' ;;
	windows-*) target='<= 16384' ;;
	*) target='none' ;;
	esac
	for binary in "$prefix"/bin/*; do
		printf '%-28s %10s  %s\n' "$dir" "$(wc -c <"$binary")" "$target"
	done
done
