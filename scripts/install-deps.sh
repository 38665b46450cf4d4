#!/bin/sh
# Installs, on Debian as root, the packages that the workflows of the named
# presets need to build and pass every test: the toolchain, the emulator
# that runs what it builds, and what the tests use. Skips what is there,
# so it can run any number of times.
#
#   scripts/install-deps.sh [PRESET...]    default: every workflow preset
set -eu

# What every workflow's tests use: pyte renders the terminal case's screen,
# groff and man check the manual page; and fakeroot, with which a user
# other than root packs a release as root would.
tests='python3-pyte groff-base man-db fakeroot'

packages_for() { # packages_for PRESET
	case $1 in
	default | dev) echo "$tests" ;;
	windows-x86*) echo "$tests g++-mingw-w64-i686 wine wine32:i386" ;;
	windows-x64*) echo "$tests g++-mingw-w64-x86-64 wine wine64" ;;
	linux-clang) echo "$tests clang lld" ;;
	linux-i686) echo "$tests g++-i686-linux-gnu" ;;
	linux-aarch64) echo "$tests g++-aarch64-linux-gnu qemu-user" ;;
	linux-armhf) echo "$tests g++-arm-linux-gnueabihf qemu-user" ;;
	linux-s390x) echo "$tests g++-s390x-linux-gnu qemu-user" ;;
	# musl for the machine comes through multiarch, beside the compiler.
	linux-musl-x86_64) echo "$tests musl-dev:amd64" ;;
	linux-musl-i686) echo "$tests g++-i686-linux-gnu musl-dev:i386" ;;
	linux-musl-aarch64) echo "$tests g++-aarch64-linux-gnu qemu-user musl-dev:arm64" ;;
	linux-musl-armhf) echo "$tests g++-arm-linux-gnueabihf qemu-user musl-dev:armhf" ;;
	linux-musl-s390x) echo "$tests g++-s390x-linux-gnu qemu-user musl-dev:s390x" ;;
	*) echo "unknown preset '$1'" >&2; return 1 ;;
	esac
}

# shellcheck disable=SC2046 # one word a preset
[ $# -gt 0 ] || set -- $("$(dirname "$0")/presets.sh" workflow)
wanted=
for preset in "$@"; do
	wanted="$wanted $(packages_for "$preset")"
done

installed() {
	dpkg-query -W -f '${Status}\n' "$1" 2>/dev/null | grep -q ' installed$'
}

missing=
for p in $(printf '%s\n' $wanted | sort -u); do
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

# A package of another machine (wine32:i386, musl-dev:arm64) needs that
# machine's architecture added to dpkg first.
native=$(dpkg --print-architecture)
for arch in $(printf '%s\n' $missing | sed -n 's/.*://p' | sort -u); do
	if [ "$arch" != "$native" ] &&
		! dpkg --print-foreign-architectures | grep -qx "$arch"; then
		echo "adding the $arch architecture"
		dpkg --add-architecture "$arch"
	fi
done
echo "installing$missing"
apt-get update -q
# shellcheck disable=SC2086 # one word a package
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
