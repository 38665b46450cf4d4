#!/bin/sh
# Runs the README's own lines for the Linux archive, on an archive that
# CPack packs of this build: the system-wide lines in a scratch prefix in
# place of /usr/local, laid out as Debian's (bin and share/man there and
# empty), and the per-user lines in scratch homes, one whose ~/.local/share
# is private (mode 700), one whose ~/.local holds other programs and pages,
# and one with no ~/.local. An install must leave each folder that was
# there as it was (owner, mode, and the time of one it added nothing to),
# and the program it put on the path must write its line; the removal must
# leave every home and the prefix as they were before, folders and modes.
#
#   archive-readme-lines.sh CPACK BUILD_DIR README [EMULATOR...]
set -eu

if [ $# -lt 3 ]; then
	echo "usage: $0 CPACK BUILD_DIR README [EMULATOR...]" >&2
	exit 2
fi
cpack=$1 build=$2 readme=$3
shift 3
emulator=$*
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/one-file.sh"
# The README's blocks are read by python3: skipped without it (CTest's
# SKIP_RETURN_CODE).
command -v python3 >/dev/null || { echo "SKIP: the README's lines are read with python3 (Debian: python3)"; exit 77; }

tmp=
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with 'trap "" INT TERM; rm -rf "$tmp"'
tmp=$(new_folder)
fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*"; fail=1; }
spaced() { printf '%s\n' "$1" | tr '\n' ' ' | sed 's/ $//'; }

"$cpack" --config "$build/CPackConfig.cmake" -G TGZ -B "$tmp/packages" >"$tmp/cpack.log" 2>&1 || {
	cat "$tmp/cpack.log"
	echo "FAIL: cpack failed"
	exit 1
}
archive=$(one_file "FAIL: cpack made" "$tmp/packages" '*.tar.gz')

# The README's block of indented lines whose first line unpacks the
# archive into PLACE: that line installs, the others remove. The README
# names the x86-64 archive; this build's stands in for it.
block() { # block PLACE
	python3 -B "$here/readme_blocks.py" block "$readme" "$1" |
		sed "s|sixteen-[^ ]*-linux-[^ ]*\.tar\.gz|$archive|g"
}

snapshot() { # snapshot ROOT: every path under ROOT with its type, mode and owner
	(cd "$1" && find . -exec stat -c '%n %F %a %u:%g' {} + | sort)
}
folder_times() { # folder_times ROOT: every folder under ROOT with its modification time
	(cd "$1" && find . -type d -exec stat -c '%n %Y' {} + | sort)
}

check() { # check WHAT ROOT HOME INSTALL REMOVE: runs the lines, HOME as given
	what=$1 root=$2 home=$3 install=$4 remove=$5
	if [ -z "$install" ] || [ -z "$remove" ]; then
		bad "$what: the README has no install line, or no removal line after it"
		return
	fi
	snapshot "$root" >"$tmp/before"
	folder_times "$root" >"$tmp/times-before"
	# shellcheck disable=SC2086 # the runner is words on purpose
	if ! (cd "$tmp" && HOME=$home $runner sh -euc "$install") >"$tmp/log" 2>&1; then
		bad "$what: the install line failed:"
		sed 's/^/  /' "$tmp/log"
		return
	fi
	# A folder that was there keeps its owner and mode; one the install
	# put nothing into keeps its time too.
	snapshot "$root" >"$tmp/after"
	changed=$(grep ' directory ' "$tmp/before" | while read -r path kind mode owner; do
		grep -qxF "$path $kind $mode $owner" "$tmp/after" || echo "$path"
	done)
	if [ -n "$changed" ]; then
		bad "$what: the install changed the owner or mode of folders that were there: $(spaced "$changed")"
	else
		ok "$what: the install kept the owner and mode of every folder that was there"
	fi
	folder_times "$root" >"$tmp/times-after"
	untouched=$(while read -r path time; do
		# Nothing new right inside it: no path below it, one level down,
		# is new.
		new=$(sed -n "s|^\\($path/[^/ ]*\\) .*|\\1|p" "$tmp/after" | while read -r child; do
			grep -q "^$child " "$tmp/before" || echo "$child"
		done)
		[ -n "$new" ] || grep -qxF "$path $time" "$tmp/times-after" || echo "$path"
	done <"$tmp/times-before")
	if [ -n "$untouched" ]; then
		bad "$what: the install reset the time of folders it added nothing to: $(spaced "$untouched")"
	else
		ok "$what: folders the install added nothing to kept their times"
	fi
	program=$(printf '%s\n' "$install" | sed -n 's/.* -C \([^ ]*\) .*/\1/p')
	program=$(HOME=$home sh -c "echo $program")/bin/sixteen
	# shellcheck disable=SC2086 # the emulator is words on purpose
	if sh "$here/cases.sh" no-args lf $emulator "$program" >"$tmp/case"; then
		ok "$what: the installed program writes its line"
	else
		bad "$what: the installed program:"
		sed 's/^/  /' "$tmp/case"
	fi
	# shellcheck disable=SC2086 # the runner is words on purpose
	if ! (cd "$tmp" && HOME=$home $runner sh -euc "$remove") >"$tmp/log" 2>&1; then
		bad "$what: the removal lines failed:"
		sed 's/^/  /' "$tmp/log"
	fi
	snapshot "$root" >"$tmp/removed"
	if cmp -s "$tmp/before" "$tmp/removed"; then
		ok "$what: the removal left it as it was before the install"
	else
		bad "$what: after the removal, unlike before the install:"
		diff "$tmp/before" "$tmp/removed" | grep '^[<>]' | sed 's/^/  /'
	fi
}

# Folders that were there have an old time, which an install that resets
# it does not give back.
old() { find "$@" -exec touch -h -t 200101010000 {} +; }

# Every user, in a prefix laid out as Debian's /usr/local, whose bin/ is
# set-group-ID (group staff). The README runs these lines as root (sudo),
# and so do they here: as root of a user namespace where this is not
# root. GNU tar keeps an existing folder's set-group-ID bit only as root
# (as another user it sets the folder's mode without it), so where
# neither is possible (a chroot) the bin/ is made without that bit.
runner='' bin_mode=2775
if [ "$(id -u)" -ne 0 ]; then
	if unshare -r true 2>/dev/null; then
		runner="unshare -r"
	else
		bin_mode=775
		echo "note: not root, and no user namespace here: the system-wide lines run as $(id -un), on a bin/ of mode 775, not 2775"
	fi
fi
system=$(block /usr/local)
prefix=$tmp/system/usr/local
mkdir -p "$prefix/bin" "$prefix/share/man" "$prefix/lib"
chmod "$bin_mode" "$prefix/bin"
old "$tmp/system"
strip_sudo() { sed "s|^sudo ||; s|&& sudo |\\&\\& |g; s|/usr/local|$prefix|g"; }
check "every user" "$tmp/system" /nonexistent \
	"$(printf '%s\n' "$system" | sed -n 1p | strip_sudo)" \
	"$(printf '%s\n' "$system" | sed 1d | strip_sudo)"
runner=

# shellcheck disable=SC2088 # the README's own words, expanded where it runs
own=$(block '~/.local')
install=$(printf '%s\n' "$own" | sed -n 1p)
remove=$(printf '%s\n' "$own" | sed 1d)
# A private ~/.local/share, as a desktop's keyring makes it.
home=$tmp/private-share
mkdir -p "$home/.local/share/keyrings"
: >"$home/.profile"
: >"$home/.local/share/keyrings/login.keyring"
chmod 700 "$home/.local/share" "$home/.local/share/keyrings"
old "$home"
check "a home with a private ~/.local/share" "$home" "$home" "$install" "$remove"
# A ~/.local with programs and pages of its own.
home=$tmp/full-local
mkdir -p "$home/.local/bin" "$home/.local/share/man/man1" "$home/.local/share/doc/other"
: >"$home/.profile"
: >"$home/.local/bin/other"
: >"$home/.local/share/man/man1/other.1"
: >"$home/.local/share/doc/other/README"
chmod 700 "$home/.local/share"
old "$home"
check "a home whose ~/.local holds other programs" "$home" "$home" "$install" "$remove"
# No ~/.local at all.
home=$tmp/no-local
mkdir "$home"
: >"$home/.profile"
old "$home"
check "a home with no ~/.local" "$home" "$home" "$install" "$remove"

exit "$fail"
