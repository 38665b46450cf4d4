#!/bin/sh
# The Windows program built at other versions, each from a copy of the
# source raised to it by tests/build-at-version.sh with this tree's preset:
# its version resource's fixed file and product versions are the four
# numbers given, and every other promise of tests/pe_properties.py holds
# at that version too, against the copy's own facts.
#
#   pe-versions.sh PYTHON OBJDUMP x86|x64 SOURCE PRESET VERSION=FOUR...
#
# e.g. 10.20.30=10.20.30.0: the four numbers are stated, not derived, so
# a resource that mixes up the version's fields fails.
set -eu
if [ $# -lt 6 ]; then
	echo "usage: $0 PYTHON OBJDUMP x86|x64 SOURCE PRESET VERSION=FOUR..." >&2
	exit 2
fi
python=$1 objdump=$2 machine=$3 source=$4 preset=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "$preset" ]; then
	echo "FAIL: the tree was configured without a preset (SIXTEEN_PRESET): the versions are built with the tree's own preset; configure with cmake --preset"
	exit 1
fi

# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
tmp=
end_with 'rm -rf "$tmp"'
tmp=$(new_folder)
# The builds' temporary files stay in the test's folder.
mkdir "$tmp/tmp"
export TMPDIR="$tmp/tmp"
# The revision changes no byte of the program; the builds take none given.
unset SIXTEEN_PACKAGE_REVISION

fail=0
for pair in "$@"; do
	version=${pair%%=*} four=${pair#*=}
	dir=$tmp/$version
	if ! sh "$here/build-at-version.sh" "$source" "$preset" "$version" +1 "$dir" >"$tmp/build.out" 2>&1; then
		sed 's/^/  /' "$tmp/build.out"
		echo "FAIL: $preset built at $version"
		fail=1
		continue
	fi
	echo "ok: $preset built at $version"
	if "$python" -B "$here/pe_properties.py" "$objdump" "$dir/source/build/$preset/sixteen.exe" "$machine" \
		"$dir/source" >"$tmp/pe.out" 2>&1; then
		echo "ok: $version: pe_properties.py's checks pass"
	else
		sed 's/^/  /' "$tmp/pe.out"
		echo "FAIL: $version: pe_properties.py's checks"
		fail=1
	fi
	# The fixed part, read with pefile as pe_properties.py reads it.
	found=$("$python" -B -c '
import sys
sys.path.insert(0, sys.argv[1])
import pe_properties
fixed = pe_properties.read(sys.argv[2])["resources"]["fixed"] or {}
print(" ".join(f"{kind} " + ".".join(map(str, fixed.get(kind, ()))) for kind in ("file", "product")))
' "$here" "$dir/source/build/$preset/sixteen.exe" 2>&1) || :
	if [ "$found" = "file $four product $four" ]; then
		echo "ok: $version: fixed file and product version $four"
	else
		echo "FAIL: $version: fixed file and product version $four (found: $found)"
		fail=1
	fi
done
exit $fail
