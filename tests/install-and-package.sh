#!/bin/sh
# Installs a build of sixteen (stripped) into a fresh prefix and packs it
# with CPack, then checks that both hold exactly the files a user gets,
# and that each program in the archive is stripped and, started from it,
# writes its line as the case table expects.
#
#   install-and-package.sh CMAKE CPACK OBJDUMP BUILD_DIR lf|crlf FILE... [-- EMULATOR...]
#   FILE...: the paths expected under the prefix, e.g. bin/sixteen; as
#            PATH=SOURCE, the file must also be identical to SOURCE (a .txt
#            file of a crlf build: SOURCE with CR LF line ends)
#   EMULATOR...: how to start a program of the target (qemu-user, Wine)
set -eu

if [ $# -lt 6 ]; then
	echo "usage: $0 CMAKE CPACK OBJDUMP BUILD_DIR lf|crlf FILE... [-- EMULATOR...]" >&2
	exit 2
fi
cmake=$1 cpack=$2 objdump=$3 build=$4 line_end=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/one-file.sh"
files=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
	files="$files $1"
	shift
done
[ $# -eq 0 ] || shift
# What is left is the emulator; the files go back as the arguments.
emulator=$*
set -f
# shellcheck disable=SC2086 # one word a file, no spaces inside
set -- $files
set +f

tmp=
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with 'trap "" INT TERM; rm -rf "$tmp"'
tmp=$(new_folder)
printf '%s\n' "$@" | sed 's/=.*//' | sort >"$tmp/expected"
fail=0

compare() { # compare WHAT LIST: LIST must equal the expected files
	if cmp -s "$tmp/expected" "$2"; then
		echo "ok: $1 holds $(tr '\n' ' ' <"$2")"
	else
		echo "FAIL: $1 holds"
		sed 's/^/  /' "$2"
		echo "expected"
		sed 's/^/  /' "$tmp/expected"
		fail=1
	fi
}

same_content() { # same_content WHAT ROOT FILE...: PATH=SOURCE pairs match
	what=$1 root=$2
	shift 2
	for f in "$@"; do
		case $f in *=*) ;; *) continue ;; esac
		path=${f%%=*} source=${f#*=}
		# Windows users open a text file in Notepad: it has CR LF line ends.
		case $line_end:$path in
		crlf:*.txt)
			sed 's/$/\r/' "$source" >"$tmp/expected-text"
			source=$tmp/expected-text
			as=" with CR LF line ends" ;;
		*) as= ;;
		esac
		if cmp -s "$source" "$root/$path"; then
			echo "ok: $what: $path is ${f#*=}$as"
		else
			echo "FAIL: $what: $path is not ${f#*=}$as"
			fail=1
		fi
	done
}

echo "installing into a new prefix ..."
"$cmake" --install "$build" --prefix "$tmp/prefix" --strip >/dev/null
(cd "$tmp/prefix" && find . -type f | sed 's|^\./||' | sort) >"$tmp/installed"
compare "the prefix" "$tmp/installed"
same_content "the prefix" "$tmp/prefix" "$@"

echo "packing ..."
"$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/packages" >/dev/null
archive=$(one_file "FAIL: cpack made" "$tmp/packages" '*.tar.gz' '*.zip') || exit 1
# Entries sit in one top-level folder named after the archive.
top=$(basename "$archive" | sed 's/\.tar\.gz$//; s/\.zip$//')
"$cmake" -E tar tf "$archive" | grep -v '/$' |
	sed "s|^$top/||" | sort >"$tmp/packed"
compare "$(basename "$archive")" "$tmp/packed"
mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && "$cmake" -E tar xf "$archive")
same_content "$(basename "$archive")" "$tmp/unpacked/$top" "$@"

for f in "$@"; do
	path=${f%%=*}
	case $path in bin/*) ;; *) continue ;; esac
	program=$tmp/unpacked/$top/$path
	# A symbol's line starts with its address in ELF, its index in PE
	# (where none is left GNU objdump says "no symbols", LLVM's prints an
	# empty table).
	if ! symbols=$("$objdump" -t "$program"); then
		echo "FAIL: $path in the archive: objdump cannot read it"
		fail=1
	elif ! printf '%s\n' "$symbols" | grep -Eq '^([0-9a-f]{8,} |\[ *[0-9]+\])'; then
		echo "ok: $path in the archive is stripped"
	else
		echo "FAIL: $path in the archive still has its symbols"
		fail=1
	fi
	# shellcheck disable=SC2086 # the emulator is words on purpose
	if sh "$here/cases.sh" no-args "$line_end" $emulator "$program" >"$tmp/case"; then
		echo "ok: $path from the archive writes its line"
	else
		echo "FAIL: $path from the archive:"
		sed 's/^/  /' "$tmp/case"
		fail=1
	fi
done

exit "$fail"
