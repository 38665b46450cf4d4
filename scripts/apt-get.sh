#!/bin/sh
# apt-get with its arguments, waiting for each lock of apt's that another
# apt or dpkg holds, as long as DPkg::Lock::Timeout of apt's configuration
# says (1800 s where it says nothing). apt waits that long for dpkg's
# locks itself, but not for its others: Debian 12's apt-get update fails
# at once on the lists lock that apt's daily update holds, and a download
# on the archives' lock. Such a run is tried again, each time with the
# time that is left, and fails only after it, naming the lock. The one way
# this project runs apt-get on a machine.
#
#   scripts/apt-get.sh ARG...      apt-get ARG...; its status
set -eu

eval "$(apt-config shell timeout DPkg::Lock::Timeout)"
timeout=${timeout:-1800}
case $timeout in '' | *[!0-9]*)
	echo "$0: DPkg::Lock::Timeout is '$timeout', not a number of seconds" >&2
	exit 2
	;;
esac
err= out=
trap 'trap "" INT TERM; rm -f "$err" "$out"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# With its output's reader gone (ctest, or a pipe's reader, ends at once on
# TERM), a write, sh's own "Terminated" for a command the signal ended
# among them, fails instead of ending the shell by SIGPIPE before its traps run.
trap : PIPE
# mktemp runs to its end: the trap learns the name of what it made.
err=$(trap '' INT TERM; mktemp)
out=$(trap '' INT TERM; mktemp)

# apt's errors, in the C locale's words, that say another process holds a
# lock; a lock apt could not open (not root) is no reason to wait.
held() { # held: the lock line of apt's errors, if they say one is held
	grep -E '^E: Could not get lock ' "$err" && return
	! grep -q '^E: Could not open lock file' "$err" &&
		grep -E '^E: Unable to (acquire the dpkg frontend lock|lock the administration directory) .*another process' "$err"
}
lock_of() { # lock_of LINE: the lock that apt's LINE names
	printf '%s\n' "$1" | sed -e 's/^E: Could not get lock \([^ ]*\)\. .*/\1/' -e 's/^E: Could not get lock \([^ ]*\) - .*/\1/' \
		-e 's/^E: Unable to [^(]*(\([^)]*\)).*/\1/'
}

deadline=$(($(date +%s) + timeout))
left=$timeout
waiting=
while :; do
	status=0
	# Its errors are read when it ends; its output goes on as it comes,
	# but for a run after one that waited, shown only if it did not wait.
	if [ -z "$waiting" ]; then
		LC_ALL=C.UTF-8 LANGUAGE='' apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>"$err" || status=$?
	else
		LC_ALL=C.UTF-8 LANGUAGE='' apt-get -o DPkg::Lock::Timeout="$left" "$@" >"$out" 2>"$err" || status=$?
	fi
	line=
	[ "$status" -eq 0 ] || line=$(held | head -n 1)
	if [ -z "$line" ]; then
		[ -z "$waiting" ] || cat "$out"
		break
	fi
	lock=$(lock_of "$line")
	left=$((deadline - $(date +%s)))
	if [ "$left" -le 0 ]; then
		cat "$err" >&2
		echo "$0: gave up after $timeout s (DPkg::Lock::Timeout) waiting for apt's lock $lock: ${line#E: }" >&2
		exit "$status"
	fi
	if [ "$waiting" != "$lock" ]; then
		echo "$0: waiting up to $left s for apt's lock $lock: ${line#E: }"
		waiting=$lock
	fi
	sleep 1
done
cat "$err" >&2
exit "$status"
