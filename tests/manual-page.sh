#!/bin/sh
# Lints the manual page with groff's warnings all on, then renders it as
# man(1) would and looks for its sections; its date must be that of
# CHANGELOG's entry for the version.
#
#   manual-page.sh PAGE CHANGELOG VERSION
set -eu

if [ $# -ne 3 ]; then
	echo "usage: $0 PAGE CHANGELOG VERSION" >&2
	exit 2
fi
page=$1 changelog=$2 version=$3
fail=0

warnings=$(groff -man -ww -z "$page" 2>&1) || fail=1
if [ -n "$warnings" ] || [ "$fail" -ne 0 ]; then
	echo "FAIL: groff -man -ww -z:"
	printf '%s\n' "$warnings"
	fail=1
else
	echo "ok: groff -man -ww -z is silent"
fi

dated=$(sed -n 's/^\.TH [^ ]* [^ ]* \([^ ]*\) .*/\1/p' "$page")
released=$(sed -n "s/^## \[$version\] - \([0-9-]*\).*/\1/p" "$changelog")
if [ -z "$released" ]; then
	echo "FAIL: $changelog has no entry for $version"
	fail=1
elif [ "$dated" != "$released" ]; then
	echo "FAIL: the page is dated '$dated', and $version was released on $released"
	fail=1
else
	echo "ok: the page is dated $dated, the day $version was released"
fi

rendered=$(MANWIDTH=80 man -P cat -l "$page" 2>&1) || {
	echo "FAIL: man -l could not render the page:"
	printf '%s\n' "$rendered"
	exit 1
}
for heading in 'SIXTEEN(1)' NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' EXAMPLES; do
	if printf '%s\n' "$rendered" | grep -q "^$heading"; then
		echo "ok: renders $heading"
	else
		echo "FAIL: no $heading in the rendered page"
		fail=1
	fi
done
exit "$fail"
