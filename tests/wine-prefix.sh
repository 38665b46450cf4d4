#!/bin/sh
# Makes the Wine prefix that the cases run in, once, before any of them,
# so that Wine's first-run messages never reach a case's standard error;
# then checks that it is of the machine the executable is for. Once wine64
# is installed a new prefix is 64-bit unless told otherwise, which would
# quietly move a 32-bit executable's tests onto WoW64.
#
#   wine-prefix.sh PREFIX win32|win64 WINE WINESERVER
set -eu

if [ $# -ne 4 ]; then
	echo "usage: $0 PREFIX win32|win64 WINE WINESERVER" >&2
	exit 2
fi
WINEPREFIX=$1 WINEARCH=$2 WINEDEBUG=-all
export WINEPREFIX WINEARCH WINEDEBUG
wine=$3 wineserver=$4

"$wine" wineboot --init
# The registry reaches the disk when the server ends.
"$wineserver" -w
if grep -qx "#arch=$WINEARCH" "$WINEPREFIX/system.reg"; then
	echo "ok: a $WINEARCH prefix in $WINEPREFIX"
else
	echo "FAIL: $WINEPREFIX is not a $WINEARCH prefix: $(grep '^#arch=' "$WINEPREFIX/system.reg" || echo 'no registry')"
	exit 1
fi
