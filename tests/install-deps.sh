#!/bin/sh
# scripts/install-deps.sh where apt cannot give it what it needs: an apt
# whose configuration, lists and dpkg database are the test's own
# (APT_CONFIG, DPKG_ADMINDIR), with nothing installed. With no package
# source at all, a preset this Debian must build (SIXTEEN_BUILDS_ON_DEBIAN)
# fails outright, named with a package it lacks, and one this Debian is
# known not to build is named "not available", status 3. With a source
# apt cannot read, the script fails. Neither installs anything, and the
# host's apt and dpkg are left as they were.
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

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Stopped, it cleans up too; a second signal waits for that.
trap 'trap "" INT TERM; exit 130' INT
trap 'trap "" INT TERM; exit 143' TERM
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
foreign=$(dpkg --print-foreign-architectures)

run() { # run SOURCES PRESET: install-deps.sh PRESET with SOURCES, into $tmp/out; its status in $status
	printf '%s\n' "$1" >"$apt/etc/sources.list"
	rm -rf "$tmp/dpkg"
	mkdir -p "$tmp/dpkg/info" "$tmp/dpkg/updates"
	: >"$tmp/dpkg/status"
	status=0
	(cd "$top" && APT_CONFIG=$apt/apt.conf DPKG_ADMINDIR=$tmp/dpkg $as_root scripts/install-deps.sh "$2") \
		>"$tmp/out" 2>&1 || status=$?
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
if [ "$(dpkg --print-foreign-architectures)" = "$foreign" ]; then
	ok "this machine's dpkg architectures are as they were"
else
	bad "this machine's dpkg architectures changed: $(dpkg --print-foreign-architectures | tr '\n' ' ')"
fi

[ "$fail" -eq 0 ] && echo "all passed"
exit "$fail"
