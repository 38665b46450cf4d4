#!/bin/sh
# Makes a release of the commit checked out, into dist/ at the top of the
# tree: a source archive of the commit, and for every release target (each
# package preset) an archive built from that source archive after all of
# its tests passed, and for a Linux one its .deb and .rpm, for a Windows
# one its .msi (with winget's and scoop's manifests), beside a
# SHA256SUMS that `sha256sum -c` reads. The
# archives' times come from the commit, so the same commit released in any
# folder, at any time, gives the same bytes. How, step by step, and where
# each target is built: scripts/release.py. BUILDINFO, beside them, says
# for each target what built it.
#
#   scripts/release.sh      (as root it installs what each target needs, and
#                           builds a target of another Debian in a root of it)
#
# The SIXTEEN_* variables it reads, each with its meaning:
# `scripts/release.sh --help` (declared once, in scripts/facts.py). The
# keys sign it (scripts/signing.py says how); with the OpenPGP key
# it also makes dist/apt and dist/rpm, signed repositories
# (scripts/make-repositories.sh), and the keyring packages that set
# systems up for them (scripts/keyring_packages.py); what a real
# release refuses: scripts/release_check.py.
set -eu
cd "$(dirname "$0")/.."

# release.sh targets DIR PRESET...: what the release runs, once, in the
# unpacked source archive in a root of another Debian, where a fresh root
# has no python3 until install-deps brings what these targets need (as
# root). On this machine the release builds its targets itself.
if [ "${1-}" = targets ]; then
	: "${SOURCE_DATE_EPOCH:?the release sets it}"
	[ $# -ge 3 ] || { echo "usage: $0 targets DIR PRESET..." >&2; exit 2; }
	out=$2
	shift 2
	scripts/install-deps.sh "$@"
	exec python3 scripts/release.py targets "$out" "$@"
fi
command -v python3 >/dev/null || { echo "release.sh needs python3 (Debian: python3)" >&2; exit 1; }
exec python3 scripts/release.py "$@"
