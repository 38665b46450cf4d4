#!/bin/sh
# Checks a release against a rebuild of it from its own source archive,
# file by file (scripts/rebuild.py says how), and exits 0 only when every
# file is identical. Run it as root on the Debian that BUILDINFO names,
# from the release's source archive unpacked:
#
#   scripts/rebuild.sh [--key sixteen-signing-key.asc] [--keep FOLDER] DIST
set -eu
command -v python3 >/dev/null || { echo "rebuild.sh needs python3 (Debian: python3)" >&2; exit 1; }
exec python3 "$(dirname "$0")/rebuild.py" "$@"
