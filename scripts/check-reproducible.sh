#!/bin/sh
# Builds this tree twice, in two folders of different names and at
# different times, and checks that the binaries are byte-identical;
# diffoscope shows what differs, where it is installed.
#
#   scripts/check-reproducible.sh [--vary] [PRESET...]    default: every build preset
#
# --vary (as root; needs faketime, disorderfs and FUSE) builds the second
# copy in another environment, as reprotest varies it: a clock a year and
# a month ahead (faketime), another time zone and locale, umask 077,
# another user (nobody) with another home, a longer build path, and its
# folders read in a shuffled order (disorderfs).
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
vary=
if [ "${1-}" = --vary ]; then
	vary=1
	shift
	[ "$(id -u)" -eq 0 ] || { echo "--vary builds as another user: run it as root" >&2; exit 1; }
	for tool in faketime:faketime disorderfs:disorderfs setpriv:util-linux; do
		command -v "${tool%%:*}" >/dev/null ||
			{ echo "--vary needs ${tool%%:*} (Debian: ${tool#*:})" >&2; exit 1; }
	done
fi
# shellcheck disable=SC2046 # one word a preset
[ $# -gt 0 ] || set -- $("$top/scripts/presets.sh" build)

tmp=
mounted=
# shellcheck disable=SC2317 # the trap calls it
cleanup() {
	trap "" INT TERM
	[ -z "$mounted" ] || umount "$mounted" || umount -l "$mounted" || :
	rm -rf "$tmp"
}
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/ending.sh"
end_with cleanup
tmp=$(new_folder)
first=$tmp/one
second=$tmp/second-copy-with-a-longer-path

# build COPY: configure and build each preset in COPY; the second copy
# under the varied environment.
build() {
	(cd "$1" && for preset in $presets; do
		cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null &&
			cmake --build --preset "$preset" >/dev/null || exit 1
	done)
}
presets=$*
for copy in "$first" "$second"; do
	echo "== building in $copy: $*"
	mkdir "$copy"
	git -C "$top" ls-files -z --cached --others --exclude-standard |
		(cd "$top" && tar cf - --null -T -) | tar xf - -C "$copy"
	if [ -z "$vary" ]; then
		build "$copy"
	elif [ "$copy" = "$first" ]; then
		# The usual environment, stated, so that the second differs from it.
		mkdir "$tmp/home-one"
		(umask 022 && export HOME="$tmp/home-one" TZ=UTC LC_ALL=C.UTF-8 && build "$copy")
	else
		echo "   as nobody, umask 077, TZ=Etc/GMT-14, LC_ALL=POSIX, a clock 397 days ahead, folders shuffled"
		mv "$copy" "$copy.real"
		mkdir "$copy" "$tmp/home-two"
		chown -R nobody:nogroup "$copy.real" "$tmp/home-two"
		chmod 755 "$tmp"
		disorderfs --shuffle-dirents=yes --multi-user=yes "$copy.real" "$copy" >/dev/null
		mounted=$copy
		# shellcheck disable=SC2016 # expanded inside
		setpriv --reuid=nobody --regid=nogroup --clear-groups \
			env -i PATH="$PATH" HOME="$tmp/home-two" TZ=Etc/GMT-14 LC_ALL=POSIX \
			faketime -f +397d sh -euc 'umask 077; cd "$1"; shift
				for preset; do
					cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null
					cmake --build --preset "$preset" >/dev/null
				done' sh "$copy" "$@"
	fi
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
			if command -v diffoscope >/dev/null; then
				TMPDIR=$tmp diffoscope --text - --no-progress "$a" "$b" | sed 's/^/  /' || :
			fi
			fail=1
		fi
	done
	[ "$found" -eq 1 ] || { echo "NO BINARY: build/$preset"; fail=1; }
done
exit "$fail"
