#!/bin/sh
# Lints the manual page with groff's warnings all on, then renders it as
# man(1) would and looks for its sections.
#
#   manual-page.sh PAGE
set -eu

if [ $# -ne 1 ]; then
	echo "usage: $0 PAGE" >&2
	exit 2
fi
page=$1
fail=0

warnings=$(groff -man -ww -z "$page" 2>&1) || fail=1
if [ -n "$warnings" ] || [ "$fail" -ne 0 ]; then
	echo "FAIL: groff -man -ww -z:"
	printf '%s\n' "$warnings"
	fail=1
else
	echo "ok: groff -man -ww -z is silent"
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
