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
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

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
python3 - "$dist" "$tmp/boms" <<'EOF'
import json, sys, tarfile
from pathlib import Path
dist, boms = Path(sys.argv[1]), Path(sys.argv[2])
for image in dist.glob("*-oci.tar"):
    with tarfile.open(image) as tar:
        blobs = {m.name.rsplit("/", 1)[-1]: m for m in tar.getmembers() if m.isfile() and m.name.startswith("blobs/")}
        for member in blobs.values():
            try:
                manifest = json.loads(tar.extractfile(member).read())
            except (ValueError, UnicodeDecodeError):
                continue
            if isinstance(manifest, dict) and manifest.get("artifactType") == "application/vnd.cyclonedx+json":
                for layer in manifest["layers"]:
                    digest = layer["digest"].split(":")[1]
                    (boms / f"image-{digest[:12]}.cdx.json").write_bytes(tar.extractfile(blobs[digest]).read())
EOF
cat >"$tmp/validate.js" <<'EOF'
const fs = require('fs');
const CDX = require(process.argv[2] + '/node_modules/@cyclonedx/cyclonedx-library');
const validator = new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot6);
(async () => {
	let failed = 0;
	for (const file of process.argv.slice(3)) {
		const errors = await validator.validate(fs.readFileSync(file, 'utf8'));
		if (errors === null) {
			console.log(`ok: ${file.replace(/.*\//, '')}: valid CycloneDX 1.6, strict schema`);
		} else {
			console.log(`FAIL: ${file.replace(/.*\//, '')}: ${JSON.stringify(errors, null, 1)}`);
			failed = 1;
		}
	}
	process.exit(failed);
})().catch((error) => { console.log(`FAIL: the validator: ${error}`); process.exit(1); });
EOF
images=$(find "$tmp/boms" -name 'image-*' | wc -l)
[ "$images" -gt 0 ] || bad "no container image in $dist carries an SBOM"
# shellcheck disable=SC2046 # one word a file
HOME=$tmp/home node "$tmp/validate.js" "$tmp/node" $(find "$tmp/boms" -type f | sort) || fail=1

# What it says against the files and BUILDINFO.
if python3 - "$dist" "$sbom" "$here/../scripts" <<'EOF'
import hashlib, json, re, subprocess, sys
from pathlib import Path
dist, sbom = Path(sys.argv[1]), Path(sys.argv[2])
sys.path.insert(0, sys.argv[3])
from buildinfo import BuildInfo
doc = json.loads(sbom.read_text())
info = BuildInfo.read(dist / "BUILDINFO")
failed = False
def report(good, what):
    global failed
    print(("ok: " if good else "FAIL: ") + what)
    failed |= not good
files = {c["name"]: c["hashes"][0]["content"] for c in doc["components"] if c["type"] == "file"}
for path in sorted(dist.iterdir()):
    if path.is_file() and not re.fullmatch(r"SHA256SUMS(\.asc)?", path.name) and path != sbom:
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        report(files.get(path.name) == digest, f"{path.name}: in the SBOM with its SHA-256")
sums = {line.split()[1] for line in (dist / "SHA256SUMS").read_text().splitlines()}
report(sbom.name in sums, f"SHA256SUMS covers {sbom.name}")
components = {c["bom-ref"]: c for c in doc["components"]}
needs = {d["ref"]: d["dependsOn"] for d in doc["dependencies"]}
for target in info.targets:
    program = components.get(f"program/{target}")
    if not program:
        report(False, f"{target}: no program in the SBOM")
        continue
    parts = info.linked(target)
    linked = [components[ref] for ref in needs.get(program["bom-ref"], [])]
    report(len(parts) > 0 and len(linked) == len(parts), f"{target}: {len(linked)} packages linked in, as BUILDINFO says")
    for part, component in zip(parts, linked):
        said = {p["name"]: p["value"] for p in component["properties"]}["sixteen:debian-package"]
        good = (said == f"{part['package']} {part['version']}"
                and f"@{part['source_version'].replace(':', '%3A')}?" in component["purl"])
        report(good, f"{target}: {component['name']} {component['purl']}, as BUILDINFO names it")
        if part["notice"] == "musl":
            library = info.value("c library", target)
            report(library == said, f"{target}: musl's version is BUILDINFO's C library, {library}")
    for name in info.files(target):
        if name.endswith(".rpm"):
            tag = subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{LICENSE}", str(dist / name)],
                                 capture_output=True, text=True).stdout
            expression = program["licenses"][0]["expression"]
            report(expression == tag, f"{target}: its licence {expression}, the .rpm's License tag {tag}")
sys.exit(1 if failed else 0)
EOF
then :; else fail=1; fi

exit "$fail"
