#!/bin/sh
# Checks what the Windows build of sixteen promises from its PE headers:
# a 32-bit x86 console program that imports only DLLs every Windows has,
# with ASLR and DEP on and no link timestamp.
#
#   pe-properties.sh OBJDUMP PROGRAM.exe
set -eu

if [ $# -ne 2 ]; then
	echo "usage: $0 OBJDUMP PROGRAM.exe" >&2
	exit 2
fi
objdump=$1 program=$2

fail=0
check() { # check WHAT PATTERN: the headers must match the pattern
	if printf '%s\n' "$headers" | grep -Eq "$2"; then
		echo "ok: $1"
	else
		echo "FAIL: $1"
		fail=1
	fi
}

headers=$("$objdump" -f -p "$program")
check "PE32 for Intel 80386" 'file format pei-i386'
check "PE32, not PE32+" '^Magic[[:space:]]+010b'
check "console subsystem" '^Subsystem[[:space:]]+00000003'
check "ASLR (DYNAMIC_BASE)" '^[[:space:]]+DYNAMIC_BASE$'
check "DEP (NX_COMPAT)" '^[[:space:]]+NX_COMPAT$'
check "no link timestamp" '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$'

dlls=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' |
	tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
if [ "$dlls" = "kernel32.dll msvcrt.dll " ]; then
	echo "ok: imports only KERNEL32.dll and msvcrt.dll"
else
	echo "FAIL: imports $dlls(want KERNEL32.dll and msvcrt.dll alone)"
	fail=1
fi

exit "$fail"
