#!/bin/sh
# What went into the program, read from its link's map (GNU ld's or
# lld's): every object the linker loaded and every archive it took a
# member from, each looked up in linked-code.table.
#
#   linked-code.sh notices MAP BUILD_DIR
#       one line per file that owes a notice: NOTICE PACKAGE FILE, or
#       "? PACKAGE FILE" for one that no line of the table covers
#       (PACKAGE: dpkg's owner of FILE, else the table's, else "-")
#   linked-code.sh check MAP BUILD_DIR CMAKE NOTICES
#       installs the build into a new prefix and fails when a file is
#       covered by no line of the table, or when the notice that covers
#       one is not in the prefix's NOTICES (a path under the prefix)
#
# A relative path in the map is the build's own (the linker runs in
# BUILD_DIR), as is anything under BUILD_DIR.
set -eu

if [ $# -lt 3 ]; then
	echo "usage: $0 notices MAP BUILD_DIR | check MAP BUILD_DIR CMAKE NOTICES" >&2
	exit 2
fi
mode=$1 map=$2 build=$3
table=$(dirname "$0")/linked-code.table
if [ ! -s "$map" ]; then
	echo "FAIL: no link map at $map"
	exit 1
fi
build=$(cd "$build" && pwd -P)

# The files that contributed: in GNU ld's map, the archives of "Archive
# member included" and the objects of its LOAD lines (a LOAD of an
# archive alone says only that it was searched); in lld's, the file of
# every input section it kept.
inputs() {
	awk '
	NR == 1 && /^ *VMA +LMA +Size +Align +Out +In +Symbol/ { lld = 1; next }
	lld {
		if (match($0, /[^ ]+:\(/) == 0) next
		file = substr($0, RSTART, RLENGTH - 2)
		if (file == "<internal>") next
		sub(/\([^()]*\)$/, "", file)
		print file
		next
	}
	/^Archive member included/ { members = 1; next }
	/^(Discarded input sections|Memory Configuration|Merging program properties|Allocating common symbols)/ { members = 0 }
	members && /^[^ \t]/ && $1 ~ /\)$/ {
		file = $1
		sub(/\([^()]*\)$/, "", file)
		print file
	}
	/^LOAD / && $2 ~ /\// && $2 !~ /\.a$/ { print $2 }
	' "$map" | sort -u | while IFS= read -r file; do
		case $file in /*) ;; *) file=$build/$file ;; esac
		# Resolved, so that the table and dpkg see one path per file.
		readlink -f "$file" || echo "$file"
	done | sort -u
}

owner() { # owner FILE: the package dpkg says holds FILE, or nothing
	command -v dpkg >/dev/null || return 0
	dpkg -S "$1" 2>/dev/null | sed -n '1s/: .*//p'
}

# classify: for each input, "own - FILE", NOTICE PACKAGE FILE, "- FILE
# WHY..." for one that owes none, or "? PACKAGE FILE".
classify() {
	inputs | while IFS= read -r file; do
		case $file in "$build"/*)
			echo "own - $file"
			continue ;;
		esac
		found=
		while read -r pattern notice rest; do
			case $pattern in '#'* | '') continue ;; esac
			# shellcheck disable=SC2254 # the table's patterns match
			case $file in $pattern) found=1; break ;; esac
		done <"$table"
		package=$(owner "$file")
		if [ -z "$found" ]; then
			echo "? ${package:--} $file"
		elif [ "$notice" = - ]; then
			echo "- $file $rest"
		else
			echo "$notice ${package:-$rest} $file"
		fi
	done
}

case $mode in
notices)
	# None at all (a dynamic build) is an answer too, not a failure.
	classify | { grep -v '^own \|^- ' || [ $? -eq 1 ]; }
	;;
check)
	[ $# -eq 5 ] || { echo "usage: $0 check MAP BUILD_DIR CMAKE NOTICES" >&2; exit 2; }
	cmake=$4 notices=$5
	tmp=$(mktemp -d)
	trap 'rm -rf "$tmp"' EXIT
	echo "installing into a new prefix, to read its $notices ..."
	"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
	classify >"$tmp/classified"
	[ -s "$tmp/classified" ] || { echo "FAIL: no input file in $map"; exit 1; }
	fail=0
	while read -r notice package file; do
		case $notice in
		own) echo "ok: $file: the program's own" ;;
		# Here the file comes second, and why it owes none after it.
		-) echo "ok: $package owes no notice: $file" ;;
		'?')
			echo "FAIL: $file${package:+ (package $package)} went into the program, and no line of $table covers it"
			fail=1 ;;
		*)
			# A part's heading names its project first.
			if [ -f "$tmp/prefix/$notices" ] &&
				grep -q "^$notice " "$tmp/prefix/$notices"; then
				echo "ok: $notice's notice covers $file"
			else
				echo "FAIL: $file is $notice's ($package), whose notice is not in the install's $notices"
				fail=1
			fi ;;
		esac
	done <"$tmp/classified"
	exit "$fail"
	;;
*)
	echo "usage: $0 notices MAP BUILD_DIR | check MAP BUILD_DIR CMAKE NOTICES" >&2
	exit 2
	;;
esac
