#!/bin/sh
# A later release's build, for the upgrade tests: the source tree copied,
# raised to VERSION as a maintainer raises it (scripts/new-version.py, its
# entry dated DATE), then configured and built with PRESET. So what a test
# installs as VERSION is that version's own program and packages, never
# this build packed under another number.
#
#   build-at-version.sh SOURCE PRESET VERSION DATE DIR
#
# DATE is YYYY-MM-DD, or +N: N days after the newest entry of CHANGELOG.md.
# DIR/source is the copy: git's files where SOURCE is a work tree (tracked
# and untracked, as they are in it), else all but its build/ and dist/;
# DIR/source/build/PRESET its build. Its [Unreleased] gets a line first,
# as the changes of a later release would be (new-version.py --change). VERSION the tree's own is a
# packaging-only fix: the tree is not raised, and SIXTEEN_PACKAGE_REVISION
# (the environment's) is the build's revision.
set -eu
if [ $# -ne 5 ]; then
	echo "usage: $0 SOURCE PRESET VERSION DATE DIR" >&2
	exit 2
fi
source=$1 preset=$2 version=$3 date=$4 dir=$5

echo "== $version: $preset built from a copy of $source raised by scripts/new-version.py"
rm -rf "$dir/source"
mkdir -p "$dir/source"
# The top of a work tree: a copy made inside one (the build tree's) is not.
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source" && pwd -P)" ]; then
	# A tracked file deleted from the work tree is not copied.
	git -C "$source" ls-files -z --cached --others --exclude-standard |
		tar -C "$source" --null -T - --ignore-failed-read -cf - 2>/dev/null |
		tar -C "$dir/source" -xf -
else
	tar -C "$source" --exclude=./build --exclude=./dist -cf - . | tar -C "$dir/source" -xf -
fi
log=$dir/build-$version${SIXTEEN_PACKAGE_REVISION:+-$SIXTEEN_PACKAGE_REVISION}.log
current=$(python3 -B "$dir/source/scripts/facts.py" project version)
(
	cd "$dir/source"
	if [ "$version" != "$current" ]; then
		python3 -B scripts/new-version.py "$version" --date "$date" \
			--change "The release of $version, built by the upgrade tests."
	fi &&
		cmake --preset "$preset" ${SIXTEEN_PACKAGE_REVISION:+"-DSIXTEEN_PACKAGE_REVISION=$SIXTEEN_PACKAGE_REVISION"} &&
		cmake --build --preset "$preset"
) >"$log" 2>&1 || {
	cat "$log"
	echo "FAIL: $preset at $version did not build"
	exit 1
}
echo "ok: $preset at $version${SIXTEEN_PACKAGE_REVISION:+, packaging revision $SIXTEEN_PACKAGE_REVISION}: $dir/source/build/$preset"
