#!/bin/sh
# Installs what the windows-x86 presets need on Debian, as root: the
# MinGW-w64 i686 cross compiler and Wine with its 32-bit part. Skips what
# is already there, so it can run any number of times.
set -eu

packages='g++-mingw-w64-i686 wine wine32:i386'

installed() {
	dpkg-query -W -f '${Status}\n' "$1" 2>/dev/null | grep -q ' installed$'
}

missing=
for p in $packages; do
	if installed "$p"; then
		echo "have $p"
	else
		missing="$missing $p"
	fi
done
if [ -z "$missing" ]; then
	echo "nothing to install"
	exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
	echo "missing:$missing; run this script as root to install them" >&2
	exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
	echo "adding the i386 architecture"
	dpkg --add-architecture i386
fi
echo "installing$missing"
apt-get update -q
# shellcheck disable=SC2086 # one word a package
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
