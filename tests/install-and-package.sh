#!/bin/sh
# Installs a build of sixteen (stripped) into a fresh prefix and packs it
# with CPack, then checks that both hold exactly the files a user gets.
#
#   install-and-package.sh CMAKE CPACK BUILD_DIR FILE...
#   FILE...: the paths expected under the prefix, e.g. bin/sixteen; as
#            PATH=SOURCE, the file must also be identical to SOURCE
set -eu

if [ $# -lt 4 ]; then
	echo "usage: $0 CMAKE CPACK BUILD_DIR FILE..." >&2
	exit 2
fi
cmake=$1 cpack=$2 build=$3
shift 3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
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
		if cmp -s "$source" "$root/$path"; then
			echo "ok: $what: $path is identical to $source"
		else
			echo "FAIL: $what: $path differs from $source"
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
archives=$(find "$tmp/packages" -maxdepth 1 -type f \
	\( -name '*.tar.gz' -o -name '*.zip' \))
if [ "$(printf '%s\n' "$archives" | grep -c .)" -ne 1 ]; then
	echo "FAIL: cpack made not one archive but:"
	printf '%s\n' "$archives"
	exit 1
fi
# Entries sit in one top-level folder named after the archive.
top=$(basename "$archives" | sed 's/\.tar\.gz$//; s/\.zip$//')
"$cmake" -E tar tf "$archives" | grep -v '/$' |
	sed "s|^$top/||" | sort >"$tmp/packed"
compare "$(basename "$archives")" "$tmp/packed"
mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && "$cmake" -E tar xf "$archives")
same_content "$(basename "$archives")" "$tmp/unpacked/$top" "$@"

exit "$fail"
