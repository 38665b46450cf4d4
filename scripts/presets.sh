#!/bin/sh
# Prints the names of the presets of one kind that CMakePresets.json
# defines, one a line: the one list of targets that the other scripts read.
# Every workflow preset is built and tested by CI; every package preset is
# a release target.
#
#   scripts/presets.sh configure|build|test|package|workflow
set -eu

if [ $# -ne 1 ]; then
	echo "usage: $0 configure|build|test|package|workflow" >&2
	exit 2
fi
cd "$(dirname "$0")/.."
names=$(cmake --list-presets="$1" | sed -n 's/^  "\([^"]*\)".*/\1/p')
# An empty list would make every caller do nothing and succeed.
if [ -z "$names" ]; then
	echo "no $1 presets in CMakePresets.json" >&2
	exit 1
fi
echo "$names"
