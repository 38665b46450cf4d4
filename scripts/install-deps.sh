#!/bin/sh
# Installs, on Debian as root, the packages that the workflows of the named
# presets need to build and pass every test: the toolchain, the emulator
# that runs what it builds, and what the tests use. Each preset's packages
# follow from the facts its preset states (its target triple, its C
# library, its compiler), so a new target needs no line here. Skips what
# is there, so it can run any number of times.
#
# Which Debian releases must build a preset is a fact of the preset,
# SIXTEEN_BUILDS_ON_DEBIAN. On one of those, a package apt does not offer
# is a fault (apt's lists unread, a source that failed): the script names
# the preset and the package, installs nothing and fails. On another
# Debian, a preset that needs a package it does not have gets a line
# "not available on Debian N: PRESET (needs PACKAGE...)" and nothing
# installed; the others' packages are installed, and the status is 3.
# apt's sources must all be read, or the script fails.
#
# What the sources offer is read in an apt state of its own
# (scripts/apt_offers.py), so dpkg's architectures change only to install
# packages of another machine, and stay. Another apt at work is waited
# for, as long as apt's DPkg::Lock::Timeout says (scripts/apt-get.sh);
# after that the script fails, naming the lock.
#
#   scripts/install-deps.sh [PRESET...]    default: every workflow preset
set -eu
cd "$(dirname "$0")/.."

# What every workflow's tests use: pyte renders the terminal case's screen,
# groff and man check the manual page; fakeroot, with which a user other
# than root packs a release as root would; dpkg-dev's dpkg-architecture
# gives Debian's name for a target triple; mmdebstrap makes the root of
# another Debian release, where CI and the release build what only that
# release has the toolchain for (scripts/debian-root.sh), and uidmap lets
# a user other than root make and enter one; python3-debian reads
# Debian's formats, the notices' copyright files among them, and pefile
# the tests' PE files.
tests='python3-pyte groff-base man-db fakeroot dpkg-dev mmdebstrap uidmap python3-debian python3-pefile'

installed() {
	dpkg-query -W -f '${Status}\n' "$1" 2>/dev/null | grep -q ' installed$'
}
missing_of() { # missing_of PACKAGE...: those not installed
	for p in "$@"; do
		installed "$p" || echo "$p"
	done
}
install() { # install PACKAGE...: their machines' architectures added, apt's lists read, then them
	[ $# -gt 0 ] || return 0
	# A package of another machine (wine32:i386, musl-dev:arm64) needs that
	# machine's architecture added to dpkg first: only here, where one of
	# its packages is installed, and it stays.
	for arch in $(printf '%s\n' "$@" | sed -n 's/.*://p' | sort -u); do
		if [ "$arch" != "$native" ] &&
			! dpkg --print-foreign-architectures | grep -qx "$arch"; then
			echo "adding the $arch architecture"
			dpkg --add-architecture "$arch"
		fi
	done
	# Another apt at work (apt's daily update among them) holds one of its
	# locks: scripts/apt-get.sh waits for it. A source that could not be
	# read is an error, not a warning: its packages would look missing.
	scripts/apt-get.sh update -q --error-on=any
	echo "installing $*"
	DEBIAN_FRONTEND=noninteractive scripts/apt-get.sh install -y -q --no-install-recommends "$@"
}
need_root() { # need_root PACKAGE...
	if [ "$(id -u)" -ne 0 ]; then
		echo "missing: $*; run this script as root to install them" >&2
		exit 1
	fi
}

native=$(dpkg --print-architecture)
# What reads the presets' facts (scripts/targets.py, which asks cmake),
# and what names Debian's architectures, before anything else; a minimal
# root lacks all three.
bootstrap=
for pair in dpkg-architecture:dpkg-dev python3:python3 cmake:cmake; do
	command -v "${pair%%:*}" >/dev/null || bootstrap="$bootstrap ${pair#*:}"
done
if [ -n "$bootstrap" ]; then
	# shellcheck disable=SC2086 # one word a package
	need_root $bootstrap
	# shellcheck disable=SC2086
	install $bootstrap
fi
debian=$(python3 scripts/targets.py this-debian)

variable() { # variable NAME: the value of the preset's cache variable, from $facts
	printf '%s\n' "$facts" | sed -n "s/^$1=//p"
}

packages_for() { # packages_for: those of the preset whose facts are $facts
	echo "$tests"
	triple=$(variable LINUX_TARGET_TRIPLE)
	if [ -n "$triple" ]; then
		arch=$(dpkg-architecture -t"$triple" -qDEB_HOST_ARCH 2>/dev/null)
		# Debian's cross compiler, unless the triple is this machine's.
		[ "$arch" = "$native" ] || echo "g++-$triple"
		# qemu-user, unless this machine runs the target's programs itself.
		[ "$(cmake -DMACHINE="${triple%%-*}" -P cmake/runs-natively.cmake)" = yes ] ||
			echo qemu-user
		# musl for the machine comes through multiarch, beside the compiler.
		[ "$(variable LINUX_C_LIBRARY)" != musl ] || echo "musl-dev:$arch"
	fi
	triple=$(variable WINDOWS_TARGET_TRIPLE)
	if [ -n "$triple" ]; then
		cpu=${triple%%-*}
		echo "g++-mingw-w64-$(echo "$cpu" | tr _ -) wine"
		# Wine's loader for 32-bit programs is a program of i386's.
		case $cpu in
		i?86) echo wine32:i386 ;;
		*) echo wine64 ;;
		esac
		# The Windows Installer package: wixl builds it, msibuild and
		# msiinfo change and read it; its manifests' test reads YAML, the
		# PE checks read the headers with pefile.
		echo wixl msitools python3-yaml python3-pefile
	fi
	# What packing a .deb and an .rpm and checking them take, and checking
	# the release's container image of the program.
	if [ "$(variable SIXTEEN_DEB_AND_RPM)" = ON ]; then
		sh tests/deb-and-rpm.sh packages
		sh tests/oci-image.sh packages
	fi
	# Arch Linux's package of the machine, where Arch builds for it.
	[ -z "$(variable PACMAN_ARCHITECTURE)" ] || sh tests/arch-package.sh packages
	# Signing a release's files, and where it packs them, its repositories.
	if [ "$(variable SIXTEEN_SIGNING_TESTS)" = ON ]; then
		sh tests/signing.sh packages
		# install.sh's test, of a Linux target.
		[ -z "$(variable LINUX_TARGET_TRIPLE)" ] || sh tests/install-script.sh packages
		[ "$(variable SIXTEEN_DEB_AND_RPM)" != ON ] ||
			sh tests/repositories.sh packages
		[ -z "$(variable PACMAN_ARCHITECTURE)" ] || sh tests/pacman.sh packages
		# CI's upgrade from one release to the next, where both run.
		[ "$(variable SIXTEEN_DEB_AND_RPM)" != ON ] || [ -z "$(variable PACMAN_ARCHITECTURE)" ] ||
			sh tests/release-upgrade.sh packages
	fi
	case $(variable CMAKE_CXX_COMPILER) in clang++*) echo clang ;; esac
	case $facts in *-fuse-ld=lld*) echo lld ;; esac
}

if [ $# -eq 0 ]; then
	workflows=$(scripts/presets.sh workflow)
	# shellcheck disable=SC2086 # one word a preset
	set -- $workflows
fi
# One line a preset: its name, the Debian releases that must build it,
# then those of its packages not installed.
needs=
have=
for preset in "$@"; do
	# targets.py's own error says why: no such preset, or cmake's.
	facts=$(python3 scripts/targets.py facts "$preset") || {
		echo "cannot read the facts of preset '$preset'" >&2
		exit 1
	}
	wanted=$(packages_for)
	builds_on=$(variable SIXTEEN_BUILDS_ON_DEBIAN)
	[ -n "$builds_on" ] || { echo "$preset names no SIXTEEN_BUILDS_ON_DEBIAN" >&2; exit 1; }
	# shellcheck disable=SC2086 # one word a package
	wanted=$(printf '%s\n' $wanted | sort -u)
	have="$have $wanted"
	# shellcheck disable=SC2086
	needs="$needs$preset $builds_on $(missing_of $wanted | tr '\n' ' ')
"
done
# shellcheck disable=SC2086 # one word a package
missing=$(printf '%s\n' "$needs" | cut -d' ' -f3- | tr ' ' '\n' | sed '/^$/d' | sort -u)
# shellcheck disable=SC2086
for p in $(printf '%s\n' $have | sort -u); do
	printf '%s\n' "$missing" | grep -qxF "$p" || echo "have $p"
done
[ -n "$missing" ] || exit 0
# shellcheck disable=SC2086 # one word a package
need_root $missing
# What apt's sources offer, read in an apt state of its own: dpkg's
# architectures are not touched to find out.
# shellcheck disable=SC2086
lacking_here=$(python3 scripts/apt_offers.py lacking $missing)

# A preset whose packages this Debian does not have is named, with them,
# and none of its packages is installed: its build could not pass here.
# Status 3 says there was one; status 1 that it was one this Debian must
# build, and then nothing is installed.
status=0
chosen=
faults=
while read -r preset builds_on packages; do
	[ -n "$preset" ] || continue
	lacking=
	for p in $packages; do
		if printf '%s\n' "$lacking_here" | grep -qxF "$p"; then
			lacking="$lacking${lacking:+ }$p"
		fi
	done
	if [ -z "$lacking" ]; then
		chosen="$chosen $packages"
	elif printf '%s\n' "$builds_on" | tr ';' '\n' | grep -qxF "$debian"; then
		faults="${faults}FAIL: $preset must build on Debian $debian (SIXTEEN_BUILDS_ON_DEBIAN $builds_on), and apt offers no $lacking
"
	else
		echo "not available on Debian $debian: $preset (needs $lacking)"
		status=3
	fi
done <<EOF
$needs
EOF
if [ -n "$faults" ]; then
	printf '%s' "$faults" >&2
	echo "nothing installed: apt offers less than this Debian has (another apt rewriting its lists?)" >&2
	exit 1
fi
# shellcheck disable=SC2046,SC2086 # one word a package
install $(printf '%s\n' $chosen | sort -u)
exit "$status"
