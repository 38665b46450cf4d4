#!/bin/sh
# Builds this tree twice, in two folders of different names and at
# different times, and checks that the binaries are byte-identical.
#
#   scripts/check-reproducible.sh [PRESET...]    default: every build preset
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck disable=SC2046 # one word a preset
[ $# -gt 0 ] || set -- $("$top/scripts/presets.sh" build)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
first=$tmp/one
second=$tmp/second-copy-with-a-longer-path
for copy in "$first" "$second"; do
	echo "== building in $copy: $*"
	mkdir "$copy"
	git -C "$top" ls-files -z --cached --others --exclude-standard |
		(cd "$top" && tar cf - --null -T -) | tar xf - -C "$copy"
	for preset in "$@"; do
		(cd "$copy" &&
			cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null &&
			cmake --build --preset "$preset" >/dev/null)
	done
	sleep 1
done

fail=0
for preset in "$@"; do
	found=0
	for binary in sixteen sixteen.exe; do
		a=$first/build/$preset/$binary
		[ -e "$a" ] || continue
		found=1
		b=$second/build/$preset/$binary
		if cmp "$a" "$b"; then
			echo "identical: build/$preset/$binary ($(cksum <"$a"))"
		else
			echo "DIFFERENT: build/$preset/$binary"
			fail=1
		fi
	done
	[ "$found" -eq 1 ] || { echo "NO BINARY: build/$preset"; fail=1; }
done
exit "$fail"
