#!/bin/sh
# scripts/install-deps.sh where apt cannot give it what it needs: an apt
# whose configuration, lists and dpkg database are the test's own
# (APT_CONFIG, DPKG_ADMINDIR), with nothing installed. With no package
# source at all, a preset this Debian must build (SIXTEEN_BUILDS_ON_DEBIAN)
# fails outright, named with a package it lacks, and one this Debian is
# known not to build is named "not available", status 3. With a source
# apt cannot read, the script fails. None installs anything, nor changes
# the architectures of the test's dpkg database: what apt offers is read
# without them. And scripts/apt-get.sh, by which the script runs apt,
# waits for each of apt's locks while another process holds it, then goes
# on, or gives up after DPkg::Lock::Timeout, naming the lock.
#
#   install-deps.sh SOURCE_DIR
set -eu

if [ $# -ne 1 ]; then
	echo "usage: $0 SOURCE_DIR" >&2
	exit 2
fi
top=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/checks.sh
. "$here/checks.sh"
# install-deps.sh acts only as root: here, root of a user namespace will do.
root_or_namespace "running scripts/install-deps.sh"

tmp=
holder=
# A lock's holder ends with the test, whatever ends it.
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with 'trap "" INT TERM; [ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$tmp"'
tmp=$(new_folder)
own_folders

debian=$(python3 "$top/scripts/targets.py" this-debian)
# A preset this Debian must build, one of musl's, and one it is known
# not to build, by the presets' own facts.
must='' cannot=''
for preset in $(cd "$top" && scripts/presets.sh workflow); do
	facts=$(python3 "$top/scripts/targets.py" facts "$preset")
	builds_on=$(printf '%s\n' "$facts" | sed -n 's/^SIXTEEN_BUILDS_ON_DEBIAN=//p')
	if printf '%s\n' "$builds_on" | tr ';' '\n' | grep -qxF "$debian"; then
		! printf '%s\n' "$facts" | grep -qx 'LINUX_C_LIBRARY=musl' || must=${must:-$preset}
	else
		cannot=${cannot:-$preset}
	fi
done

apt=$tmp/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/state" "$apt/log" \
	"$apt/etc/sources.list.d" "$apt/etc/apt.conf.d" "$apt/etc/preferences.d" "$tmp/dpkg"
cat >"$apt/apt.conf" <<EOF
Dir::State "$apt/state";
Dir::State::Lists "$apt/lists";
Dir::State::status "$tmp/dpkg/status";
Dir::Cache "$apt/cache";
Dir::Etc::SourceList "$apt/etc/sources.list";
Dir::Etc::SourceParts "$apt/etc/sources.list.d";
Dir::Etc::Parts "$apt/etc/apt.conf.d";
Dir::Etc::PreferencesParts "$apt/etc/preferences.d";
Dir::Log "$apt/log";
APT::Sandbox::User "root";
Acquire::Retries "0";
EOF

fresh() { # fresh SOURCES: the test's apt reads SOURCES, its dpkg database is empty
	printf '%s\n' "$1" >"$apt/etc/sources.list"
	rm -rf "$tmp/dpkg"
	mkdir -p "$tmp/dpkg/info" "$tmp/dpkg/updates"
	: >"$tmp/dpkg/status"
}
run() { # run SOURCES PRESET: install-deps.sh PRESET with SOURCES, into $tmp/out; its status in $status
	fresh "$1"
	status=0
	(cd "$top" && APT_CONFIG=$apt/apt.conf DPKG_ADMINDIR=$tmp/dpkg $as_root scripts/install-deps.sh "$2") \
		>"$tmp/out" 2>&1 || status=$?
	# dpkg writes its arch file as it adds an architecture, and leaves it
	# when one is taken away again.
	if [ -e "$tmp/dpkg/arch" ]; then
		bad "$2: the dpkg architectures changed, though nothing was installed: $(tr '\n' ' ' <"$tmp/dpkg/arch")"
	fi
}
shows() { # shows WHAT EXPECTED: the case passed if $status and $tmp/out are as EXPECTED said
	if [ "$2" = yes ]; then ok "$1"; else bad "$1"; sed 's/^/  /' "$tmp/out"; fi
}
said() { grep -q "$@" "$tmp/out" && echo yes || echo no; }

if [ -z "$must" ]; then
	bad "no musl preset must build on Debian $debian: nothing to check"
else
	run '' "$must"
	shows "no source: $must, which Debian $debian must build, fails naming a package it lacks" \
		"$([ "$status" -eq 1 ] && said -E "^FAIL: $must must build on Debian $debian .*apt offers no .*musl-dev:")"
	[ "$(said -E '^installing|^not available')" = no ] || bad "no source: $must: something was installed or skipped"
	# The loopback discard port: nothing answers there, which apt reports
	# as a warning alone unless told otherwise.
	run 'deb [trusted=yes] http://127.0.0.1:9/ none main' "$must"
	shows "a source apt cannot read: $must fails with apt's error" \
		"$([ "$status" -ne 0 ] && [ "$status" -ne 3 ] && said -E '^E: .*127\.0\.0\.1')"
fi
if [ -z "$cannot" ]; then
	echo "ok: Debian $debian builds every preset: none to name as not available"
else
	run '' "$cannot"
	shows "no source: $cannot, which Debian $debian is known not to build, is not available, status 3" \
		"$([ "$status" -eq 3 ] && said -E "^not available on Debian $debian: $cannot \(needs .+\)$")"
	[ "$(said '^FAIL')" = no ] || bad "no source: $cannot: a failure"
fi

# apt's locks, each held by another process as apt holds them: its
# lists' (apt-get update: Debian 12's apt does not wait for it), its
# downloads' (apt-get clean takes it alone) and dpkg's (apt-get install).
# The lock is let go once what waits says so, or never: then
# scripts/apt-get.sh must give up after DPkg::Lock::Timeout, naming it.
hold() { # hold FILE: another process holds FILE's lock until release
	rm -f "$tmp/holder"
	python3 "$here/hold-lock.py" "$1" 3600 >"$tmp/holder" 2>&1 &
	holder=$!
	while kill -0 "$holder" 2>/dev/null && ! grep -qs '^held' "$tmp/holder"; do sleep 0.1; done
	grep -qs '^held' "$tmp/holder" || { bad "could not hold $1:"; sed 's/^/  /' "$tmp/holder"; }
}
release() {
	kill "$holder" 2>/dev/null || :
	wait "$holder" 2>/dev/null || :
	holder=
}
apt_get() { # apt_get TIMEOUT ARG...: scripts/apt-get.sh ARG... in the background, into $tmp/out; its pid $job
	printf 'DPkg::Lock::Timeout "%s";\n' "$1" >"$apt/etc/apt.conf.d/lock-timeout"
	shift
	rm -f "$tmp/out"
	APT_CONFIG=$apt/apt.conf DPKG_ADMINDIR=$tmp/dpkg $as_root sh "$top/scripts/apt-get.sh" "$@" \
		>"$tmp/out" 2>&1 &
	job=$!
}
fresh ''
# What runs and the lock it waits for. Waiting, scripts/apt-get.sh says
# so, or apt in its own words where it waits itself (dpkg's locks).
says="waiting up to|Waiting for cache lock"
while IFS=: read -r what lock; do
	[ -n "$what" ] || continue
	lock=$tmp/$lock
	hold "$lock"
	# shellcheck disable=SC2086 # one word an argument
	apt_get 600 $what
	# scripts/apt-get.sh says so when it waits. apt's own words, for dpkg's
	# lock, come as its progress pleases, and at times not at all: a run
	# still going after 5 s, neither failed nor done, is waiting.
	started=$(date +%s)
	while kill -0 "$job" 2>/dev/null && ! grep -qsE "$says" "$tmp/out"; do
		case $lock in */dpkg/*) [ $(($(date +%s) - started)) -lt 5 ] || break ;; esac
		sleep 0.1
	done
	waited=$(said -E "$says")
	case $lock in */dpkg/*) ! kill -0 "$job" 2>/dev/null || waited=yes ;; esac
	release
	status=0
	wait "$job" || status=$?
	shows "apt-get $what waits for $lock while another process holds it, then goes on" \
		"$([ "$waited" = yes ] && [ "$status" -eq 0 ] && echo yes)"

	hold "$lock"
	# shellcheck disable=SC2086
	apt_get 2 $what
	status=0
	wait "$job" || status=$?
	release
	shows "apt-get $what gives up on $lock after DPkg::Lock::Timeout, naming it" \
		"$([ "$status" -ne 0 ] &&
			said -F "gave up after 2 s (DPkg::Lock::Timeout) waiting for apt's lock $lock: ")"
done <<EOF
update -q:apt/lists/lock
clean:apt/cache/archives/lock
install -y -q:dpkg/lock-frontend
EOF
rm -f "$apt/etc/apt.conf.d/lock-timeout"

[ "$fail" -eq 0 ] && echo "all passed"
exit "$fail"
