#!/bin/sh
# Checks a release's SBOM (DIST/sixteen-VERSION.cdx.json) and those its
# container images carry: each with the CycloneDX library's strict JSON
# schema validator, installed with npm into a folder of the test's own
# (its cache too) and run with this system's nodejs; then that every file
# of DIST is in it with its SHA-256, that SHA256SUMS covers it, that the
# musl and MinGW-w64 it names are the packages BUILDINFO names, and that
# each program's licence expression is its .rpm's License tag.
#
#   tests/sbom.sh DIST
#   tests/sbom.sh packages     the Debian packages it needs, one a line
set -eu

tools='node:nodejs npm:npm python3:python3 rpm:rpm'
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"
if [ "${1-}" = packages ]; then
	tool_packages
	exit 0
fi
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
	echo "usage: $0 DIST | $0 packages" >&2
	exit 2
fi
dist=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
need_tools "SBOM checks"
tmp=
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with 'trap "" INT TERM; rm -rf "$tmp"'
tmp=$(new_folder)

# The validator and the schema validator it drives, as its documents name
# them. Version 7, the last that runs on Debian 12's nodejs 18; its XML
# half (libxmljs2, built on install) is left out.
echo "installing the CycloneDX library and its ajv peers with npm into $tmp/node ..."
mkdir "$tmp/node" "$tmp/home"
if ! HOME=$tmp/home npm --cache "$tmp/npm-cache" --prefix "$tmp/node" --no-audit --no-fund \
	--loglevel=error --no-update-notifier --omit=optional install \
	@cyclonedx/cyclonedx-library@7 ajv@8 ajv-formats@3 ajv-formats-draft2019@1 >"$tmp/npm.log" 2>&1; then
	bad "npm could not install the validator:"
	sed 's/^/  /' "$tmp/npm.log"
	exit 1
fi

# The documents: the release's, and each image's attached one.
mkdir "$tmp/boms"
sbom=$(find "$dist" -maxdepth 1 -name 'sixteen-*.cdx.json')
if [ "$(printf '%s\n' "$sbom" | grep -c .)" -ne 1 ]; then
	bad "not one sixteen-VERSION.cdx.json in $dist: ${sbom:-none}"
	exit 1
fi
cp "$sbom" "$tmp/boms/release.cdx.json"
python3 -B "$here/sbom_check.py" image-boms "$dist" "$tmp/boms"
images=$(find "$tmp/boms" -name 'image-*' | wc -l)
[ "$images" -gt 0 ] || bad "no container image in $dist carries an SBOM"
# shellcheck disable=SC2046 # one word a file
HOME=$tmp/home node "$here/validate-cyclonedx.js" "$tmp/node" $(find "$tmp/boms" -type f | sort) || fail=1

# What it says against the files and BUILDINFO.
python3 -B "$here/sbom_check.py" check "$dist" "$sbom" || fail=1

exit "$fail"
