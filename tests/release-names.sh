#!/bin/sh
# Every release file that the documents name is of the project's version:
# sixteen-1.0.0-linux-x86_64.tar.gz and its folder, sixteen_1.0.0-1_amd64.deb,
# sixteen-1.0.0-1.x86_64.rpm, sixteen-1.0.0-windows-x64.zip, the source
# archive sixteen-1.0.0.tar.gz. A release's name is "sixteen", a dash (an
# underscore for a .deb) and the version, dotted numbers; the manual page
# (sixteen.1) and a name spelled as sixteen-VERSION are none.
#
#   release-names.sh VERSION FILE...
set -eu

if [ $# -lt 2 ]; then
	echo "usage: $0 VERSION FILE..." >&2
	exit 2
fi
version=$1
shift

fail=0
total=0
for file in "$@"; do
	names=$(grep -noE 'sixteen[-_][0-9]+(\.[0-9]+)+' "$file" || true)
	count=$(printf '%s' "$names" | grep -c . || true)
	total=$((total + count))
	# One name a line, as LINE:sixteen-VERSION or LINE:sixteen_VERSION.
	wrong=$(printf '%s\n' "$names" | grep -v "^[0-9]*:sixteen[-_]$(printf '%s' "$version" | sed 's/\./\\./g')\$" | grep . || true)
	if [ -n "$wrong" ]; then
		echo "FAIL: $file names release files of another version than $version, on lines:"
		printf '%s\n' "$wrong" | sed 's/^/  /'
		fail=1
	else
		echo "ok: $file: $count release file names, all of $version"
	fi
done
# A pattern that matched nothing would pass on any version.
if [ "$total" -eq 0 ]; then
	echo "FAIL: $* name no release file at all"
	fail=1
fi
exit "$fail"
