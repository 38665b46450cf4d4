#!/bin/sh
# Checks the hardening of a Linux build of sixteen from its ELF headers,
# against what the build chose for this toolchain.
#
#   elf-hardening.sh READELF PROGRAM PROPERTY...
#
# PROPERTY: pie relro now noexecstack relr fortified, and static or dynamic:
# the binary must show it; not:NAME:REASON: the toolchain cannot give NAME,
# which is reported with its reason. Each of pie relro now noexecstack relr
# fortified must be named one way or the other, so that a property the
# build forgot to state fails instead of going unchecked.
set -eu

if [ $# -lt 3 ]; then
	echo "usage: $0 READELF PROGRAM PROPERTY..." >&2
	exit 2
fi
readelf=$1 program=$2
shift 2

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

header=$("$readelf" -hW "$program")
segments=$("$readelf" -lW "$program")
dynamic=$("$readelf" -dW "$program")
symbols=$("$readelf" -sW "$program")
echo "checking $(printf '%s\n' "$header" | sed -n 's/^ *Machine: *//p') binary $program"

stated=
linkage=
for property in "$@"; do
	case $property in
	not:*:*)
		name=${property#not:}
		reason=${name#*:}
		name=${name%%:*}
		echo "not checked: $name: $reason"
		stated="$stated $name "
		continue ;;
	esac
	name=$property
	stated="$stated $name "
	case $name in
	pie)
		check "position independent (ASLR)" has "$header" 'Type: +DYN'
		check "marked PIE" has "$dynamic" '\(FLAGS_1\).*PIE' ;;
	relro)
		gives_relro=yes
		check "RELRO segment" has "$segments" 'GNU_RELRO' ;;
	now)
		gives_now=yes
		check "bound now" has "$dynamic" '\(FLAGS(_1)?\).*NOW' ;;
	noexecstack)
		check "stack not executable" has "$segments" 'GNU_STACK( +[^ ]+){5} +RW +' ;;
	relr)
		check "packed relative relocations (RELR)" has "$dynamic" '\(RELR\)' ;;
	fortified)
		check "fortified printf" has "$symbols" ' __printf_chk' ;;
	static)
		linkage=$name
		check "no dynamic loader" lacks "$segments" 'INTERP'
		check "no shared library" lacks "$dynamic" '\(NEEDED\)' ;;
	dynamic)
		linkage=$name
		check "dynamic loader" has "$segments" 'INTERP'
		libraries=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
		# The C++ library is linked only where used, and it is not used.
		check "needs no C++ library (needs: ${libraries% })" \
			lacks "$libraries" 'libstdc\+\+' ;;
	*)
		echo "unknown property '$property'" >&2
		exit 2 ;;
	esac
done

# Full RELRO: with relocations bound at start, the GOT lies in the
# segment made read-only after them. The MIPS ABI has the loader write
# its own GOT layout (MIPS_LOCAL_GOTNO entries) and keeps it writable:
# there RELRO is partial by the ABI, and said so.
if [ -n "${gives_relro-}" ] && [ -n "${gives_now-}" ] && has "$segments" 'GNU_RELRO'; then
	relro=$(printf '%s\n' "$segments" | awk '$1 == "GNU_RELRO" { print $3, $6; exit }')
	start=$((${relro% *})) end=$((${relro% *} + ${relro#* }))
	sections=$("$readelf" -SW "$program" | sed -n 's/^ *\[ *[0-9]*\] *//p')
	outside=
	for got in .got .got.plt; do
		line=$(printf '%s\n' "$sections" | awk -v name="$got" '$1 == name { print $3, $5; exit }')
		[ -n "$line" ] || continue
		addr=$((0x${line% *})) size=$((0x${line#* }))
		if [ "$size" -gt 0 ] && { [ "$addr" -lt "$start" ] || [ $((addr + size)) -gt "$end" ]; }; then
			outside="${outside:+$outside, }$got ($size bytes)"
		fi
	done
	if [ -z "$outside" ]; then
		echo "ok: GOT read-only after start (full RELRO)"
	elif has "$dynamic" '\(MIPS_LOCAL_GOTNO\)'; then
		echo "partial: RELRO covers $((end - start)) bytes; the GOT, $outside, stays writable, as the MIPS ABI has it"
	else
		echo "FAIL: GOT read-only after start (full RELRO): $outside outside GNU_RELRO"
		fail=1
	fi
fi

for name in pie relro now noexecstack relr fortified; do
	case $stated in
	*" $name "*) ;;
	*) echo "FAIL: the build did not say whether it gives $name"; fail=1 ;;
	esac
done
[ -n "$linkage" ] || { echo "FAIL: the build did not say static or dynamic"; fail=1; }

exit "$fail"
