#!/bin/sh
# What went into the program, read from its link's map (GNU ld's or
# lld's): every object the linker loaded and every archive member it
# took, each looked up in linked-code.table.
#
#   linked-code.sh notices MAP BUILD_DIR
#       one line per file that owes a notice: NOTICE PACKAGE FILE
#       [SOURCE...], or "? PACKAGE FILE" for one that no line of the
#       table covers (PACKAGE: dpkg's owner of FILE, else the table's,
#       else "-")
#   linked-code.sh stanzas text|fields COPYRIGHT SOURCE...
#       what of a package's machine-readable copyright file covers the
#       sources (see stanzas below)
#   linked-code.sh check MAP BUILD_DIR CMAKE NOTICES
#       installs the build into a new prefix and fails when a file is
#       covered by no line of the table, when the prefix's NOTICES (a
#       path under the prefix) lacks the stanzas that cover a file or
#       holds others, when NOTICES points to a licence text it does not
#       carry, or when the map names nothing from outside the build
#
# A relative path in the map is the build's own (the linker runs in
# BUILD_DIR), as is anything under BUILD_DIR.
set -eu

usage="usage: $0 notices MAP BUILD_DIR | stanzas text|fields COPYRIGHT SOURCE... | check MAP BUILD_DIR CMAKE NOTICES"
if [ $# -lt 3 ]; then
	echo "$usage" >&2
	exit 2
fi
mode=$1
table=$(dirname "$0")/linked-code.table

# The files that contributed: in GNU ld's map, the members of "Archive
# member included" as ARCHIVE(MEMBER) and the objects of its LOAD lines (a
# LOAD of an archive alone says only that it was searched); in lld's, the
# file or member of every input section it kept.
inputs() {
	awk '
	NR == 1 && /^ *VMA +LMA +Size +Align +Out +In +Symbol/ { lld = 1; next }
	lld {
		if (match($0, /[^ ]+:\(/) == 0) next
		file = substr($0, RSTART, RLENGTH - 2)
		if (file != "<internal>") print file
		next
	}
	/^Archive member included/ { members = 1; next }
	/^(Discarded input sections|Memory Configuration|Merging program properties|Allocating common symbols)/ { members = 0 }
	members && /^[^ \t]/ && $1 ~ /\)$/ { print $1 }
	/^LOAD / && $2 ~ /\// && $2 !~ /\.a$/ { print $2 }
	' "$map" | sort -u | while IFS= read -r file; do
		member=
		case $file in *?'('*')')
			member=${file##*(}
			file=${file%"($member"} ;;
		esac
		case $file in /*) ;; *) file=$build/$file ;; esac
		# Resolved, so that the table and dpkg see one path per file.
		file=$(readlink -f "$file" || echo "$file")
		echo "$file${member:+($member}"
	done | sort -u
}

# owner FILE: the package dpkg says holds FILE, or nothing, in $owned.
# Asked once an archive: the sorted inputs list its members together, and
# a static glibc link takes hundreds of them.
asked=
owner() {
	[ "${1%%(*}" != "$asked" ] || return 0
	asked=${1%%(*}
	owned=
	command -v dpkg >/dev/null || return 0
	owned=$(dpkg -S "$asked" 2>/dev/null | sed -n '1s/: .*//p')
}

# classify: for each input, "own - FILE", "NOTICE PACKAGE FILE SOURCE...",
# "- FILE WHY..." for one that owes none, or "? PACKAGE FILE".
classify() {
	inputs | while IFS= read -r file; do
		case $file in "$build"/*)
			echo "own - $file"
			continue ;;
		esac
		found=
		while read -r pattern notice package sources; do
			case $pattern in '#'* | '') continue ;; esac
			# shellcheck disable=SC2254 # the table's patterns match
			case $file in $pattern) found=1; break ;; esac
		done <"$table"
		if [ -z "$found" ]; then
			owner "$file"
			echo "? ${owned:--} $file"
		elif [ "$notice" = - ]; then
			echo "- $file $package $sources"
		else
			owner "$file"
			echo "$notice ${owned:-$package} $file${sources:+ $sources}"
		fi
	done
}

# stanzas text|fields COPYRIGHT SOURCE...: the paragraphs of a
# machine-readable copyright file that cover the sources (for each, the
# last Files paragraph that matches it), then the licence texts they name.
#   text:   the paragraphs verbatim, as a notice carries them
#   fields: "copyright LINE" and "license NAME" lines for each holder and
#           licence, "--", then a paragraph for each licence with its text
# It fails where the file is not machine-readable (status 3), a source has
# no paragraph, or a licence has no text of its own in the file.
stanzas() {
	form=$1 copyright=$2
	shift 2
	awk -v form="$form" -v sources="$*" '
	function glob(p,   r, i, c) { # a Files pattern as an anchored regex
		r = "^"
		for (i = 1; i <= length(p); i++) {
			c = substr(p, i, 1)
			if (c == "*") r = r ".*"
			else if (c == "?") r = r "."
			else if (index("\\^$.[]|()+{}", c)) r = r "\\" c
			else r = r c
		}
		return r "$"
	}
	function field(text, name,   n, lines, i, out, on) { # a field, its lines
		n = split(text, lines, "\n"); out = ""; on = 0
		for (i = 1; i <= n; i++) {
			if (lines[i] ~ /^[^ \t]/) on = (index(lines[i], name ":") == 1)
			if (on) out = out lines[i] "\n"
		}
		return out
	}
	function value(f) { sub(/^[^:]*:[ \t]*/, "", f); return f }
	BEGIN { RS = ""; FS = "\n"; nsources = split(sources, source, / +/) }
	{ paragraph[++n] = $0 }
	END {
		if (n == 0 || paragraph[1] !~ /^Format:/) exit 3
		for (s = 1; s <= nsources; s++) {
			hit = 0
			for (p = 2; p <= n; p++) {
				files = value(field(paragraph[p], "Files"))
				if (files == "") continue
				m = split(files, patterns, /[ \t\n]+/)
				for (i = 1; i <= m; i++)
					if (patterns[i] != "" && source[s] ~ glob(patterns[i])) hit = p
			}
			if (!hit) { print "no paragraph covers " source[s] > "/dev/stderr"; exit 1 }
			chosen[hit] = 1
		}
		for (p = 2; p <= n; p++) {
			lic = field(paragraph[p], "License")
			if (lic == "") continue
			split(lic, first, "\n"); name = value(first[1])
			if (!(p in chosen)) {
				# A licence paragraph of its own: its text, by name.
				if (field(paragraph[p], "Files") == "" && lic ~ /\n[ \t]/) text[name] = lic
				continue
			}
			if (lic ~ /\n[ \t]/) text[name] = lic
			m = split(name, names, /[ \t]+(and|or|AND|OR)[ \t]+/)
			for (i = 1; i <= m; i++) if (!(names[i] in used)) { used[names[i]] = 1; order[++nused] = names[i] }
		}
		for (i = 1; i <= nused; i++) {
			if (!(order[i] in text)) { print "no text for the licence " order[i] > "/dev/stderr"; exit 1 }
			if (text[order[i]] ~ /\/usr\/share\/common-licenses/) {
				print "the licence " order[i] " is only a pointer to a file elsewhere" > "/dev/stderr"; exit 1
			}
		}
		out = ""
		for (p = 2; p <= n; p++) {
			if (!(p in chosen)) continue
			if (form == "text") { out = out paragraph[p] "\n\n"; continue }
			c = field(paragraph[p], "Copyright")
			k = split(c, holders, "\n")
			for (i = 1; i <= k; i++) {
				h = holders[i]; if (i == 1) h = value(h)
				gsub(/^[ \t]+|[ \t]+$/, "", h)
				if (h != "" && !(h in seen)) { seen[h] = 1; out = out "copyright " h "\n" }
			}
		}
		if (form != "text") {
			for (i = 1; i <= nused; i++) out = out "license " order[i] "\n"
			out = out "--\n"
		}
		for (i = 1; i <= nused; i++) {
			if (form == "text") {
				# Texts given inline in a chosen paragraph are there already.
				inline = 0
				for (p in chosen) if (field(paragraph[p], "License") == text[order[i]]) inline = 1
				if (inline) continue
			}
			t = text[order[i]]; sub(/^License:[^\n]*/, "License: " order[i], t); sub(/\n+$/, "", t)
			out = out t "\n\n"
		}
		sub(/\n+$/, "\n", out)
		printf "%s", out
	}
	' "$copyright"
}

if [ "$mode" = stanzas ]; then
	stanzas "$2" "$3" ${4+"$@"}
	exit
fi
map=$2 build=$3
if [ ! -s "$map" ]; then
	echo "FAIL: no link map at $map"
	exit 1
fi
build=$(cd "$build" && pwd -P)

case $mode in
notices)
	# None at all (a dynamic build) is an answer too, not a failure.
	classify | { grep -v '^own \|^- ' || [ $? -eq 1 ]; }
	;;
check)
	[ $# -eq 5 ] || { echo "$usage" >&2; exit 2; }
	cmake=$4 notices=$5
	tmp=$(mktemp -d)
	trap 'rm -rf "$tmp"' EXIT
	echo "installing into a new prefix, to read its $notices ..."
	"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
	classify >"$tmp/classified"
	# A link always takes start files from its toolchain: a map that
	# names only the program's own objects was misread.
	if ! grep -qv '^own ' "$tmp/classified"; then
		echo "FAIL: $map names no file from outside the build, not even a start file"
		exit 1
	fi
	# Read as text, whatever its line ends.
	text=
	[ ! -f "$tmp/prefix/$notices" ] || tr -d '\r' <"$tmp/prefix/$notices" >"$tmp/text"
	[ -f "$tmp/text" ] || : >"$tmp/text"
	text=$(cat "$tmp/text")
	fail=0
	while read -r notice package file sources; do
		case $notice in
		own) echo "ok: $file: the program's own" ;;
		# Here the file comes second, and why it owes none after it.
		-) echo "ok: $package owes no notice: $file${sources:+ $sources}" ;;
		'?')
			echo "FAIL: $file${package:+ (package $package)} went into the program, and no line of $table covers it"
			fail=1 ;;
		*)
			# A part's heading names its project first.
			if ! printf '%s\n' "$text" | grep -q "^$notice "; then
				echo "FAIL: $file is $notice's ($package), whose notice is not in the install's $notices"
				fail=1
				continue
			fi
			copyright=/usr/share/doc/${package%%:*}/copyright
			missing=
			if [ -n "$sources" ]; then
				# shellcheck disable=SC2086 # the sources are words, patterns kept
				covering=$(set -f; stanzas text "$copyright" $sources) || {
					echo "FAIL: $file: no stanza of $copyright covers $sources"
					fail=1
					continue
				}
				printf '%s\n\n' "$covering" >>"$tmp/covering"
				# Each paragraph that covers it, and each licence text it names.
				printf '%s\n' "$covering" >"$tmp/this"
				missing=$(awk '
					BEGIN { RS = "" }
					FNR == NR { text = text $0 "\n\n"; next }
					index(text, $0) == 0 { print "  " $1 " " $2 }' "$tmp/text" "$tmp/this")
			fi
			if [ -n "$missing" ]; then
				echo "FAIL: $file: $notices lacks what of $copyright covers $sources:"
				printf '%s\n' "$missing"
				fail=1
			else
				echo "ok: $notice's notice covers $file${sources:+ ($sources)}"
			fi ;;
		esac
	done <"$tmp/classified"
	# And no stanza for code that is not in the program.
	if [ -s "$tmp/covering" ]; then
		extra=$(awk '
			BEGIN { RS = "" }
			FNR == NR { covering[$0] = 1; next }
			/^Files:/ && !($0 in covering) { print "  " $1 " " $2 }' "$tmp/covering" "$tmp/text")
		if [ -n "$extra" ]; then
			echo "FAIL: $notices carries stanzas that cover no file linked in:"
			printf '%s\n' "$extra"
			fail=1
		else
			echo "ok: every stanza of $notices covers a file linked in"
		fi
	fi
	# A licence the notices name by a file of this system goes with them.
	for file in $(printf '%s\n' "$text" | grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+-]' | sort -u); do
		body=$(cat "$file" 2>/dev/null) || body=
		case $text in
		*"$body"*) [ -n "$body" ] && echo "ok: $notices carries $file, which it names" ;;
		esac
		case $text in
		*"$body"*) [ -n "$body" ] || { echo "FAIL: $notices names $file, which is not here to compare"; fail=1; } ;;
		*) echo "FAIL: $notices names $file and does not carry its text"; fail=1 ;;
		esac
	done
	exit "$fail"
	;;
*)
	echo "$usage" >&2
	exit 2
	;;
esac
