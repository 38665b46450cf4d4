#!/bin/sh
# Checks the hardening of a Linux build of sixteen from its ELF headers.
#
#   elf-hardening.sh READELF PROGRAM static|dynamic fortified|plain
set -eu

if [ $# -ne 4 ]; then
	echo "usage: $0 READELF PROGRAM static|dynamic fortified|plain" >&2
	exit 2
fi
readelf=$1 program=$2 linkage=$3 fortify=$4

fail=0
check() { # check WHAT COMMAND...: COMMAND must succeed
	what=$1
	shift
	if "$@"; then
		echo "ok: $what"
	else
		echo "FAIL: $what"
		fail=1
	fi
}
has() { # has TEXT PATTERN
	printf '%s\n' "$1" | grep -Eq "$2"
}
lacks() { # lacks TEXT PATTERN
	! has "$@"
}

header=$("$readelf" -h "$program")
segments=$("$readelf" -lW "$program")
dynamic=$("$readelf" -dW "$program")
symbols=$("$readelf" -sW "$program")

check "position independent (ASLR)" has "$header" 'Type: +DYN'
check "RELRO segment" has "$segments" 'GNU_RELRO'
check "bound now (full RELRO)" has "$dynamic" '\(FLAGS(_1)?\).*NOW'
check "stack not executable" has "$segments" 'GNU_STACK( +[^ ]+){5} +RW +'
case $linkage in
static)
	check "no dynamic loader" lacks "$segments" 'INTERP'
	check "no shared library" lacks "$dynamic" '\(NEEDED\)' ;;
dynamic)
	check "dynamic loader" has "$segments" 'INTERP' ;;
*)
	echo "linkage must be static or dynamic, not '$linkage'" >&2
	exit 2 ;;
esac
case $fortify in
fortified) check "fortified printf" has "$symbols" ' __printf_chk' ;;
plain) ;;
*)
	echo "fortify must be fortified or plain, not '$fortify'" >&2
	exit 2 ;;
esac

exit "$fail"
