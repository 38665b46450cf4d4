#!/bin/sh
# The Wine prefix that the cases run in, from its making to its end.
#
#   wine-prefix.sh make PREFIX RUNTIME win32|win64 WINE WINESERVER
#   wine-prefix.sh stop PREFIX RUNTIME WINESERVER
#
# make: runs once, before any case, so that Wine's first-run messages never
# reach a case's standard error. The prefix is ready when its registry is
# on disk, which the server writes as it ends: so it waits for the server
# and for every process started with the prefix to end, then checks that
# the prefix is of the machine the executable is for. Once wine64 is
# installed a new prefix is 64-bit unless told otherwise, which would
# quietly move a 32-bit executable's tests onto WoW64. It also makes RUNTIME, the prefix's
# private runtime folder (XDG_RUNTIME_DIR, mode 700): Wine 10's Wayland
# driver looks there for a display, and without one it says so on
# standard error in whichever case starts Wine first.
#
# Then it starts the server that every later Wine process of the prefix
# joins, persistent, and boots Wine's session in it. A server that Wine
# starts by itself ends the moment its last program does (Debian's
# wineserver runs with -p0): it tells its own processes to go, kills those
# left two seconds later and exits. A program that joins it in between,
# the next case or the next step of a test, is killed with them or can't
# connect: "wine client error" on its standard error, or no output at
# all. Wine's own processes (services, device drivers) write to
# RUNTIME/wine.log, never to a case's standard error, which they would
# hold open for as long as they live. The server's pid is in
# RUNTIME/wineserver.pid.
#
# stop: runs once, after the last case. Ends the server by its pid
# (SIGINT: it ends its processes, writes the registry and exits, as
# "wineserver -k" does), waits for every process started with the prefix
# to end (failing, and ending them, if one outlives a minute), prints
# Wine's log (failing if one of them lost its server), then removes
# RUNTIME and the server's folders, whose place Wine fixes outside the
# build: nothing of the prefix is left there.
#
# Where the server keeps its socket moves: Debian's Wine puts it in
# /run/user/UID/wine/ if that folder exists as a Wine process starts, and
# in a folder TMPDIR/wine-XXXXXX named in the prefix's file "wineserver" if
# not. So neither step asks Wine where its server is: both wait for the
# server's and Wine's processes themselves, whose environment names the
# prefix, wherever their socket is. The shared folders are named by the
# prefix's inode alone, so make clears them before Wine starts (see there).
set -eu

usage() {
	echo "usage: $0 make PREFIX RUNTIME win32|win64 WINE WINESERVER | $0 stop PREFIX RUNTIME WINESERVER" >&2
	exit 2
}
[ $# -ge 1 ] || usage
action=$1
shift
case $action in
make) [ $# -eq 5 ] || usage; WINEARCH=$3 wine=$4 wineserver=$5 ;;
stop) [ $# -eq 3 ] || usage; wineserver=$3 ;;
*) usage ;;
esac
prefix=$1 runtime=$2

# The processes whose environment names this prefix, one PID a line. Any
# process started for a case carries it, as the cases pass it to Wine;
# this script's own do not, as it hands the prefix to Wine alone.
# A process in another root (a build in a Debian root of its own) may use
# the same path for a prefix of its own: only this root's count.
prefix_processes() {
	root=$(stat -L -c %d:%i /proc/self/root/)
	for environ in /proc/[0-9]*/environ; do
		if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "WINEPREFIX=$prefix"; then
			pid=${environ#/proc/}
			pid=${pid%/environ}
			[ "$(stat -L -c %d:%i "/proc/$pid/root/" 2>/dev/null)" != "$root" ] || echo "$pid"
		fi
	done
}
# Waits until no process started with the prefix is left, at most $1
# seconds; past that, names those left and returns 1.
prefix_ended() {
	waited=0
	while left=$(prefix_processes) && [ -n "$left" ]; do
		if [ "$waited" -ge "$(($1 * 2))" ]; then
			echo "FAIL: still running with WINEPREFIX=$prefix after $1 s:"
			for pid in $left; do
				printf '  %s %s\n' "$pid" "$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
			done
			return 1
		fi
		sleep 0.5
		waited=$((waited + 1))
	done
}
# The one of them that is the server (its program is wineserver32 or
# wineserver64 on Debian, wineserver upstream).
prefix_server() {
	for pid in $(prefix_processes); do
		case $(cat "/proc/$pid/comm" 2>/dev/null) in wineserver*) echo "$pid" ;; esac
	done
}
# Whether process $1 is still there: neither gone nor a zombie that
# nobody has reaped yet.
running() {
	[ -d "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
# Ends the server $1 as "wineserver -k" does, by its pid: on SIGINT it
# ends its processes, writes the registry and exits once they have gone.
# Waits for that, at most 120 s; past that, kills it and returns 1.
end_server() {
	kill -INT "$1" 2>/dev/null || return 0
	waited=0
	while running "$1"; do
		if [ "$waited" -ge 240 ]; then
			echo "FAIL: the prefix's Wine server $1 did not end within 120 s of SIGINT; killing it"
			kill -KILL "$1" 2>/dev/null || true
			return 1
		fi
		sleep 0.5
		waited=$((waited + 1))
	done
}
# The server that RUNTIME/wineserver.pid names, if it still runs for this
# prefix (one that a run stopped halfway left, at make).
recorded_server() {
	pid=$(cat "$runtime/wineserver.pid" 2>/dev/null) || return 0
	for server in $(prefix_server); do
		[ "$server" != "$pid" ] || echo "$pid"
	done
}
# The settings travel with each command, never in this script's own
# environment, so that its own processes are not taken for the prefix's.
in_prefix() {
	env WINEPREFIX="$prefix" XDG_RUNTIME_DIR="$runtime" WINEARCH="$WINEARCH" WINEDEBUG=-all \
		WINEDLLOVERRIDES=winemenubuilder.exe=d "$@"
}

# The server's folders that every Wine server of the user shares, one a
# line: server-DEV-INODE, by the prefix's device and inode, in
# /run/user/UID/wine and, upstream's, in /tmp/.wine-UID.
shared_server_folders() {
	device_inode=$(stat -c '%d %i' "$prefix")
	server=server-$(printf '%x-%x' "${device_inode% *}" "${device_inode#* }")
	echo "/run/user/$(id -u)/wine/$server"
	echo "/tmp/.wine-$(id -u)/$server"
}
# Removes RUNTIME and the server's folders (its socket and lock): its own
# in those shared folders, which stay, and Debian's own folder of the
# prefix, named in it.
remove_folders() {
	echo "removing $runtime"
	rm -rf "$runtime"
	[ -d "$prefix" ] || return 0
	for folder in $(shared_server_folders) "${TMPDIR:-/tmp}/$(cat "$prefix/wineserver" 2>/dev/null)"; do
		case $folder in */) continue ;; esac
		if [ -e "$folder" ]; then
			echo "removing $folder"
			rm -rf "$folder"
		fi
	done
	rm -f "$prefix/wineserver"
}
# Stopped halfway through make, by INT or TERM: nothing of the prefix is
# left running, its persistent server least of all.
# shellcheck disable=SC2317 # the traps call it
halt() {
	for pid in $(prefix_server); do
		end_server "$pid" || true
	done
	# shellcheck disable=SC2046 # one word a pid
	prefix_ended 60 || kill -KILL $(prefix_processes) 2>/dev/null || true
	remove_folders
}

if [ "$action" = make ]; then
	trap 'trap "" INT TERM; halt; exit 130' INT
	trap 'trap "" INT TERM; halt; exit 143' TERM
	# With its output's reader gone (ctest, or a pipe's reader, ends at once on
	# TERM), a write, sh's own "Terminated" for a command the signal ended
	# among them, fails instead of ending the shell by SIGPIPE before its traps run.
	trap : PIPE
	for pid in $(recorded_server); do
		echo "ending the Wine server $pid that an earlier run left"
		end_server "$pid" || exit 1
	done
	echo "making $runtime, mode 700"
	rm -rf "$runtime"
	mkdir -m 700 "$runtime"
	# A shared server folder is named by the prefix's inode alone, which
	# the file system hands on as soon as a folder is removed: one left by
	# a removed prefix whose server still runs (a test killed, by anyone
	# on the machine) would be joined by the prefix that gets its inode.
	# That server has booted its own prefix, so Wine never boots this one
	# and its first program finds no kernel32.dll (status c0000135). So
	# the prefix's folder is made here, before Wine starts, and with no
	# server of the prefix running, what a shared folder holds under its
	# name is no server of its.
	[ -d "$prefix" ] || { echo "making $prefix"; mkdir "$prefix"; }
	if [ -z "$(prefix_server)" ]; then
		for folder in $(shared_server_folders); do
			[ -e "$folder" ] || continue
			left=
			for cwd in /proc/[0-9]*/cwd; do
				if [ "$(readlink "$cwd" 2>/dev/null)" = "$folder" ]; then
					pid=${cwd#/proc/}
					left="$left ${pid%/cwd}"
				fi
			done
			echo "removing $folder, not of a server of this prefix${left:+; a server of another prefix still runs there:$left}"
			rm -rf "$folder"
		done
	fi
	in_prefix "$wine" wineboot --init
	# The registry reaches the disk when the server ends; a process that
	# wineboot started may start a server again while it lives.
	in_prefix "$wineserver" -w
	prefix_ended 120 || exit 1
	echo "ok: the server and every process started with the prefix have ended"
	if grep -qx "#arch=$WINEARCH" "$prefix/system.reg"; then
		echo "ok: a $WINEARCH prefix in $prefix"
	else
		echo "FAIL: $prefix is not a $WINEARCH prefix: $(grep '^#arch=' "$prefix/system.reg" || echo 'no registry')"
		exit 1
	fi
	# Without -f the server returns once it listens on its socket.
	in_prefix "$wineserver" -p </dev/null >>"$runtime/wine.log" 2>&1
	if [ -d /proc/self ]; then
		pid=$(prefix_server)
		case $pid in
		'' | *[!0-9]*)
			echo "FAIL: not one Wine server for $prefix after starting it: ${pid:-none}"
			in_prefix "$wineserver" -k || true
			exit 1
			;;
		esac
		echo "$pid" >"$runtime/wineserver.pid"
		echo "ok: the prefix's server runs until the tests end, pid $pid"
	fi
	# The session's services start with the first program; wineboot is
	# that program, so that they write to the log.
	in_prefix "$wine" wineboot </dev/null >>"$runtime/wine.log" 2>&1
	echo "ok: Wine's session is up; its own processes write to $runtime/wine.log"
	exit 0
fi
WINEARCH=

fail=0
pid=$(cat "$runtime/wineserver.pid" 2>/dev/null || true)
if [ -n "$pid" ] && [ -d /proc/self ]; then
	if [ "$(recorded_server)" = "$pid" ]; then
		echo "ending the prefix's Wine server, pid $pid"
		end_server "$pid" || fail=1
	else
		echo "FAIL: the prefix's Wine server $pid ended before the tests did"
		fail=1
	fi
else
	# No pid to end it by (make failed first, or no /proc): through its
	# socket, then as before for any other server of the prefix.
	WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
	if ! WINEPREFIX=$prefix timeout 120 "$wineserver" -w; then
		echo "FAIL: the prefix's Wine server did not end within 120 s; ending it"
		WINEPREFIX=$prefix "$wineserver" -k || true
		fail=1
	fi
fi
if [ ! -d /proc/self ]; then
	echo "ok: the prefix's Wine server has ended (no /proc here to look further)"
elif prefix_ended 60; then
	echo "ok: nothing started with $prefix is still running"
else
	echo "ending them"
	# shellcheck disable=SC2046 # one word a pid
	kill -KILL $(prefix_processes) 2>/dev/null || true
	fail=1
fi
if [ -s "$runtime/wine.log" ]; then
	echo "Wine's own processes wrote:"
	sed 's/^/  /' "$runtime/wine.log"
	# One of them lost the server under it: what the cases saw of Wine's
	# services can't be trusted.
	if grep -q '^wine client error' "$runtime/wine.log"; then
		echo "FAIL: a process of the prefix lost its Wine server"
		fail=1
	fi
fi
remove_folders
exit "$fail"
