#!/bin/sh
# Checks what the Windows build of sixteen promises from its PE headers:
# a console program for its machine that imports only DLLs every Windows
# has, msvcrt's own printf among them, marked as Microsoft's linker marks
# a console program (ASLR, high-entropy on x64, DEP, terminal-server
# aware), NO_SEH on x86, with relocations, no section both writable and
# executable, and no link timestamp.
#
#   pe-properties.sh OBJDUMP PROGRAM.exe x86|x64
set -eu

if [ $# -ne 3 ]; then
	echo "usage: $0 OBJDUMP PROGRAM.exe x86|x64" >&2
	exit 2
fi
objdump=$1 program=$2 machine=$3
case $machine in
x86 | x64) ;;
*) echo "machine must be x86 or x64, not '$machine'" >&2; exit 2 ;;
esac

fail=0
verify() { # verify WHAT COMMAND...: COMMAND must succeed
	what=$1
	shift
	if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
matches() { # matches TEXT PATTERN
	printf '%s\n' "$1" | grep -Eq "$2"
}
check() { # check WHAT PATTERN: the headers must match the pattern
	verify "$1" matches "$headers" "$2"
}

headers=$("$objdump" -f -p "$program")
check "console subsystem" '^Subsystem[[:space:]]+00000003'
check "no link timestamp" '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$'
if [ "$machine" = x86 ]; then
	check "PE32 for Intel 80386" 'file format pei-i386'
	check "PE32, not PE32+" '^Magic[[:space:]]+010b'
	# DYNAMIC_BASE, NX_COMPAT, NO_SEH and TERMINAL_SERVER_AWARE, nothing else.
	check "DllCharacteristics exactly 0x8540" '^DllCharacteristics[[:space:]]+00008540$'
else
	check "PE32+ for x86-64" 'file format pei-x86-64'
	check "PE32+" '^Magic[[:space:]]+020b'
	# HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE.
	check "DllCharacteristics exactly 0x8160" '^DllCharacteristics[[:space:]]+00008160$'
	# Above 4 GB, so that high-entropy ASLR can place it anywhere.
	base=$(printf '%s\n' "$headers" | sed -n 's/^ImageBase[[:space:]]*0*//p')
	verify "image base above 4 GB (0x$base)" [ "${#base}" -gt 8 ]
fi

# The import table, read from the file itself (objdump's columns differ
# between its versions): one "DLL SYMBOL" line per import, the DLL in small
# letters, SYMBOL "#N" for one imported by ordinal.
imports=$(od -An -v -tu1 "$program" | awk '
	function u(at, size,   v, i) { # a little-endian unsigned number
		for (i = size - 1; i >= 0; i--) v = v * 256 + b[at + i]
		return v + 0
	}
	function offset(rva,   i, s, size) { # where an RVA lies in the file
		for (i = 0; i < count; i++) {
			s = sections + 40 * i
			size = u(s + 8, 4) > u(s + 16, 4) ? u(s + 8, 4) : u(s + 16, 4)
			if (rva >= u(s + 12, 4) && rva < u(s + 12, 4) + size)
				return rva - u(s + 12, 4) + u(s + 20, 4)
		}
		return -1
	}
	function text(at,   t) { # a NUL-ended string
		for (t = ""; at >= 0 && b[at] > 0; at++) t = t sprintf("%c", b[at])
		return t
	}
	function hint_name(rva,   at) { # a 2-byte hint, then the name
		at = offset(rva)
		return at < 0 ? "?" : text(at + 2)
	}
	{ for (i = 1; i <= NF; i++) b[n++] = $i + 0 }
	END {
		pe = u(60, 4); count = u(pe + 6, 2); header = pe + 24
		sections = header + u(pe + 20, 2)
		wide = u(header, 2) == 523 # PE32+: thunks of 8 bytes
		thunk = wide ? 8 : 4
		# Data directory 1, the imports: 20-byte descriptors, the last all 0.
		for (d = offset(u(header + (wide ? 120 : 104), 4)); d >= 0 && u(d + 12, 4); d += 20) {
			dll = tolower(text(offset(u(d + 12, 4))))
			t = u(d, 4) ? u(d, 4) : u(d + 16, 4)
			for (t = offset(t); t >= 0 && u(t, thunk); t += thunk)
				if (b[t + thunk - 1] >= 128) print dll, "#" u(t, 2)
				else print dll, hint_name(u(t, 4))
		}
	}')
dlls=$(printf '%s\n' "$imports" | cut -d' ' -f1 | sort -u | tr '\n' ' ')
verify "imports only KERNEL32.dll and msvcrt.dll (imports: ${dlls% })" \
	[ "$dlls" = "kernel32.dll msvcrt.dll " ]

# The C runtime's own printf, not MinGW's formatter linked in, which an
# include order or a header can bring back.
verify "printf imported from msvcrt.dll" matches "$imports" '^msvcrt\.dll printf$'

# The section table, read from the file itself: NAME CHARACTERISTICS.
byte_values() { # byte_values OFFSET COUNT: unsigned bytes, one a line
	od -An -v -tu1 -j "$1" -N "$2" "$program" | tr -s ' ' '\n' | grep .
}
le() { # le OFFSET COUNT: a little-endian unsigned number
	byte_values "$1" "$2" | awk '{ v += $1 * 256 ^ (NR - 1) } END { printf "%.0f\n", v }'
}
pe=$(le 60 4)
count=$(le $((pe + 6)) 2)
first=$((pe + 24 + $(le $((pe + 20)) 2)))
sections=$(i=0; while [ "$i" -lt "$count" ]; do
	at=$((first + 40 * i))
	name=$(byte_values "$at" 8 | awk '$1 > 0 { printf "%c", $1 }')
	echo "$name $(le $((at + 36)) 4)"
	i=$((i + 1))
done)
verify "section table read: $(printf '%s\n' "$sections" | cut -d' ' -f1 | tr '\n' ' ')" \
	matches "$sections" '^\.text '
# Without relocations DYNAMIC_BASE cannot move the image.
verify "a .reloc section" matches "$sections" '^\.reloc '

# IMAGE_SCN_MEM_EXECUTE is 0x20000000, IMAGE_SCN_MEM_WRITE 0x80000000.
wx=$(printf '%s\n' "$sections" | awk '{ c = $2 % 4294967296 }
	c >= 2147483648 && int(c / 536870912) % 2 == 1 { print $1 }')
verify "no section both writable and executable${wx:+ (these are: $wx)}" \
	[ -z "$wx" ]

if [ "$machine" = x86 ]; then
	# NO_SEH is true only if nothing registers a structured exception
	# handler. On x86 that means writing the handler chain head, %fs:0, so
	# no instruction may have an %fs operand as its destination.
	code=$("$objdump" -d --no-show-raw-insn "$program" | grep -E '^ +[0-9a-f]+:')
	instructions=$(printf '%s\n' "$code" | grep -c .)
	verify "disassembled: $instructions instructions" [ "$instructions" -gt 100 ]
	writes=$(printf '%s\n' "$code" | grep -E ',%fs:[^,]*$|	(pop|inc|dec|not|neg|set[a-z]+)[a-z]* +%fs:' || true)
	verify "no write to %fs, so no handler registered${writes:+:
$writes}" [ -z "$writes" ]
fi

exit "$fail"
