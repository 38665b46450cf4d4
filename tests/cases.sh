#!/bin/sh
# Black-box cases for sixteen: each runs the program as a separate process,
# then checks its exact standard output, its empty standard error, its exit
# status and that it left no file behind. Each case is a CTest test of its
# own on every target, run under qemu-user or Wine for a cross build. The
# terminal case renders the screen of a pseudo-terminal with python3's
# pyte (terminal-screen.py); the stdout-reader-gone cases write into a
# pipe whose reader has gone.
#
#   cases.sh list                        names of all cases
#   cases.sh large-environment           the large-env case's variables,
#                                        one a line (bench/startup.sh's too)
#   cases.sh CASE lf|crlf PROGRAM [ARG]  run one case; PROGRAM [ARG...] is how
#                                        to start it (an emulator prefix, then
#                                        the program)
#
# Exit status: 0 passed, 1 failed, 2 misused, 77 skipped for a tool that
# is missing, which it names.
set -eu

here=$(cd "$(dirname "$0")" && pwd)

cases='no-args several-args option-args empty-env large-env
stdin-closed stdin-eof stdin-unread
stdout-file stdout-append stdout-pipe terminal stdout-closed stdout-full
stdout-reader-gone stdout-reader-gone-sigpipe-ignored'

# About a megabyte: 4000 variables of 256 bytes.
large_environment() {
	awk 'BEGIN { v = sprintf("%250s", ""); gsub(/ /, "x", v);
		for (i = 0; i < 4000; i++) printf "V%04d=%s\n", i, v }'
}

if [ "${1-}" = list ]; then
	for c in $cases; do echo "$c"; done
	exit 0
fi
if [ "${1-}" = large-environment ]; then
	large_environment
	exit 0
fi
if [ $# -lt 3 ]; then
	echo "usage: $0 list | $0 CASE lf|crlf PROGRAM [ARG...]" >&2
	exit 2
fi
case_name=$1
line_end=$2
shift 2

tmp=
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with 'trap "" INT TERM; rm -rf "$tmp"'
tmp=$(new_folder)
mkdir "$tmp/cwd"
cd "$tmp/cwd"

case $line_end in
lf) line='16\n' ;;
crlf) line='16\r\n' ;;
*) echo "line end must be lf or crlf, not '$line_end'" >&2; exit 2 ;;
esac
printf "$line" >"$tmp/expected"
: >"$tmp/out"

# run COMMAND...: runs it with standard error to a file of its own and
# records its status; the caller sets up the other streams.
run() {
	status=0
	"$@" 2>"$tmp/err" || status=$?
}

case $case_name in
no-args)
	run "$@" >"$tmp/out" ;;
several-args)
	run "$@" one two 'three four' '' 16 >"$tmp/out" ;;
option-args)
	run "$@" --help -h --version -v -- - '/?' >"$tmp/out" ;;
empty-env)
	run env -i "$@" >"$tmp/out" ;;
large-env)
	# The large environment, plus the variables most likely to be looked at.
	big=$(large_environment)
	set -f
	# shellcheck disable=SC2086 # one word a variable, no spaces inside
	run env LANG=xx_XX.bogus LC_ALL=C.UTF-8 POSIXLY_CORRECT=1 \
		COLUMNS=1 TERM=dumb $big "$@" >"$tmp/out"
	set +f ;;
stdin-closed)
	run "$@" <&- >"$tmp/out" ;;
stdin-eof)
	run "$@" </dev/null >"$tmp/out" ;;
stdin-unread)
	# Standard input is a file shared with the rest of this group: if the
	# program read any of it, the offset moved and cat sees less.
	printf 'input the program must leave alone\n' >"$tmp/in"
	{
		run "$@" >"$tmp/out"
		cat >"$tmp/rest"
	} <"$tmp/in"
	if ! cmp -s "$tmp/in" "$tmp/rest"; then
		echo "FAIL: standard input was read"
		exit 1
	fi ;;
stdout-file)
	run "$@" >"$tmp/new"
	mv "$tmp/new" "$tmp/out" ;;
stdout-append)
	run "$@" >>"$tmp/out"
	first=$status
	run "$@" >>"$tmp/out"
	[ "$first" -eq 0 ] || status=$first
	printf "$line$line" >"$tmp/expected" ;;
stdout-pipe)
	# The status must be the program's, not the reader's.
	{ run "$@"; echo "$status" >"$tmp/status"; } | cat >"$tmp/out"
	status=$(cat "$tmp/status") ;;
terminal)
	# On a pseudo-terminal, standard error too, as on a person's console:
	# what counts is the screen a terminal shows afterwards, since a
	# console may add control sequences of its own around the text.
	python=
	for p in python3 /usr/bin/python3; do
		if "$p" -c 'import pyte' 2>/dev/null; then python=$p; break; fi
	done
	[ -n "$python" ] || {
		echo "SKIP: python3 with the pyte module is needed (Debian: python3-pyte)"
		exit 77; }
	status=0
	"$python" "$here/terminal-screen.py" "$tmp/raw" "$@" \
		</dev/null >"$tmp/out" 2>"$tmp/err" || status=$?
	{
		echo 16
		i=1; while [ "$i" -lt 24 ]; do echo; i=$((i + 1)); done
		echo 'cursor: row 2, column 1'
	} >"$tmp/expected"
	# Without a console of its own in between, the bytes are exact too:
	# the terminal's output processing turns the line feed into CR LF.
	printf '16\r\n' >"$tmp/raw-expected"
	if [ "$line_end" = lf ] && ! cmp -s "$tmp/raw-expected" "$tmp/raw"; then
		echo "FAIL: the terminal received other bytes than 16 CR LF:"
		od -An -c "$tmp/raw"
		exit 1
	fi ;;
stdout-closed)
	run "$@" >&-
	: >"$tmp/expected"
	expected_status=1 ;;
stdout-full)
	run "$@" >/dev/full
	: >"$tmp/expected"
	expected_status=1 ;;
stdout-reader-gone | stdout-reader-gone-sigpipe-ignored)
	# A pipe whose reader has gone before the program writes: opened for
	# reading and writing (which does not wait for a reader), then the
	# read end closed, so that nothing but the write end is left.
	mkfifo "$tmp/fifo"
	exec 3<>"$tmp/fifo" 4>"$tmp/fifo" 3<&-
	: >"$tmp/expected"
	if [ "$case_name" = stdout-reader-gone ]; then
		run "$@" >&4
		# On Linux the write raises SIGPIPE, which ends the program as
		# it ends every command (the shell says 128 + 13); Windows has
		# no such signal, and the failed write is a status of 1.
		expected_status=141
		[ "$line_end" = lf ] || expected_status=1
	else
		# With SIGPIPE ignored the write fails instead, which the status
		# must report.
		run sh -c 'trap "" PIPE; exec "$@"' sh "$@" >&4
		expected_status=1
	fi
	exec 4>&- ;;
*)
	echo "unknown case '$case_name'; known: $(echo $cases)" >&2
	exit 2 ;;
esac

fail=0
if ! cmp -s "$tmp/expected" "$tmp/out"; then
	echo "FAIL: standard output differs"
	echo "expected:"; od -An -c "$tmp/expected"
	echo "actual:"; od -An -c "$tmp/out"
	fail=1
fi
if [ -s "$tmp/err" ]; then
	echo "FAIL: standard error is not empty:"
	od -An -c "$tmp/err" | head -n 20
	fail=1
fi
if [ "$status" -ne "${expected_status-0}" ]; then
	echo "FAIL: exit status $status, expected ${expected_status-0}"
	fail=1
fi
if [ -n "$(ls -A .)" ]; then
	echo "FAIL: files left in the working directory:"
	ls -A .
	fail=1
fi
[ "$fail" -eq 0 ] && echo "ok: $case_name"
exit "$fail"
