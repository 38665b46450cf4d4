#!/bin/sh
# The releases after a build's that the upgrade tests (repositories.sh,
# pacman.sh) install, each built by build-at-version.sh from the source
# at its version with the tree's preset: the build's version at the next
# packaging revision (a packaging-only fix), and the next two patch
# versions, the second raised from the first's source, as a maintainer
# raises it. ctest's fixture makes them once for both tests and removes
# them after (tests/CMakeLists.txt); a test run without them makes its own.
#
#   later-releases.sh list VERSION REVISION            the releases, VERSION-REVISION, in order
#   later-releases.sh make SOURCE PRESET VERSION REVISION DIR
#                                                      each into DIR/RELEASE
#   later-releases.sh remove DIR
#
# DIR/RELEASE/source/build/PRESET is a release's build, DIR/RELEASE/program
# its program stripped as its packages strip it, and DIR/RELEASE/built says
# that both are complete.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

list() { # list VERSION REVISION
	echo "$1" | awk -F. -v r="$2" '{ printf "%s-%d %s.%s.%d-1 %s.%s.%d-1\n", $0, r + 1, $1, $2, $3 + 1, $1, $2, $3 + 2 }'
}

case ${1-} in
list)
	[ $# -eq 3 ] || { echo "usage: $0 list VERSION REVISION" >&2; exit 2; }
	list "$2" "$3"
	;;
make)
	[ $# -eq 6 ] || { echo "usage: $0 make SOURCE PRESET VERSION REVISION DIR" >&2; exit 2; }
	source=$2 preset=$3 dir=$6
	# shellcheck disable=SC2046 # one word a release
	set -- $(list "$4" "$5")
	rm -rf "$dir"
	mkdir -p "$dir"
	# Two chains at once, in the foreground (a job in the background would
	# ignore INT): the fix, from SOURCE; the versions, each from the one before.
	printf '%s\n' "$1" "$2 $3" | xargs -P 2 -L 1 sh "$0" chain "$source" "$preset" "$dir"
	;;
chain)
	# chain SOURCE PRESET DIR RELEASE...: each RELEASE built from the one before's source
	from=$2 preset=$3 dir=$4
	shift 4
	for release; do
		# A day after the newest entry: each version's own day.
		SIXTEEN_PACKAGE_REVISION=${release##*-} sh "$here/build-at-version.sh" "$from" "$preset" \
			"${release%-*}" +1 "$dir/$release"
		build=$dir/$release/source/build/$preset
		cmake --install "$build" --prefix "$dir/$release/installed" --component program --strip >/dev/null
		cp "$dir/$release/installed/bin/sixteen" "$dir/$release/program"
		rm -rf "$dir/$release/installed"
		echo "$release" >"$dir/$release/built"
		from=$dir/$release/source
	done
	;;
remove)
	[ $# -eq 2 ] || { echo "usage: $0 remove DIR" >&2; exit 2; }
	echo "== removing $2"
	rm -rf "$2"
	;;
*)
	echo "usage: $0 list VERSION REVISION | make SOURCE PRESET VERSION REVISION DIR | remove DIR" >&2
	exit 2
	;;
esac
