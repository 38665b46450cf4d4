#!/bin/sh
# Prints the names of the presets of one kind that CMakePresets.json
# defines, one a line: the one list of targets that the other scripts read
# (scripts/targets.py reads it). Every workflow preset is built and tested
# by CI; every package preset is a release target.
#
#   scripts/presets.sh configure|build|test|package|workflow
set -eu
exec python3 "$(dirname "$0")/targets.py" presets "$@"
