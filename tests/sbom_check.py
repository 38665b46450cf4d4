#!/usr/bin/python3
"""What tests/sbom.sh reads from a release's SBOM and its images.

    sbom_check.py image-boms DIST FOLDER   copies the SBOM each container
                                           image of DIST carries into FOLDER,
                                           as image-DIGEST.cdx.json
    sbom_check.py check DIST SBOM          checks SBOM against DIST: every
                                           file in it with its SHA-256,
                                           SHA256SUMS covering it, the
                                           packages linked into each program
                                           as BUILDINFO names them, and each
                                           program's licence expression its
                                           .rpm's License tag; "ok: WHAT" or
                                           "FAIL: WHAT" a check, status 1 if
                                           one failed
"""

import hashlib
import json
import re
import subprocess
import sys
import tarfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import checksums  # noqa: E402
from buildinfo import BuildInfo  # noqa: E402

SBOM_MEDIA = "application/vnd.cyclonedx+json"


def image_boms(dist, folder):
    """Each SBOM attached to an image of DIST's OCI layouts, written into
    FOLDER by the first 12 digits of its digest."""
    for image in Path(dist).glob("*-oci.tar"):
        with tarfile.open(image) as tar:
            blobs = {m.name.rsplit("/", 1)[-1]: m for m in tar.getmembers()
                     if m.isfile() and m.name.startswith("blobs/")}
            for member in blobs.values():
                try:
                    manifest = json.loads(tar.extractfile(member).read())
                except (ValueError, UnicodeDecodeError):
                    continue
                if isinstance(manifest, dict) and manifest.get("artifactType") == SBOM_MEDIA:
                    for layer in manifest["layers"]:
                        digest = layer["digest"].split(":")[1]
                        (Path(folder) / f"image-{digest[:12]}.cdx.json").write_bytes(
                            tar.extractfile(blobs[digest]).read())


def rpm_license(path):
    return subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{LICENSE}", str(path)],
                          capture_output=True, text=True).stdout


def checks(dist, sbom, license_of=rpm_license):
    """(PASSED, WHAT) for each promise the SBOM makes of DIST."""
    dist, sbom = Path(dist), Path(sbom)
    doc = json.loads(sbom.read_text())
    info = BuildInfo.read(dist / "BUILDINFO")
    found = []
    files = {c["name"]: c["hashes"][0]["content"] for c in doc["components"] if c["type"] == "file"}
    # Every file, those in folders too, by its path within DIST.
    for path in sorted(dist.rglob("*")):
        name = path.relative_to(dist).as_posix()
        if path.is_file() and not re.fullmatch(r"SHA256SUMS(\.asc)?", name) and path != sbom:
            digest = hashlib.sha256(path.read_bytes()).hexdigest()
            found.append((files.get(name) == digest, f"{name}: in the SBOM with its SHA-256"))
    sums, unread = checksums.read(dist)
    found.append((sbom.name in sums and not unread, f"SHA256SUMS covers {sbom.name}"))
    components = {c["bom-ref"]: c for c in doc["components"]}
    needs = {d["ref"]: d["dependsOn"] for d in doc["dependencies"]}
    for target in info.targets:
        program = components.get(f"program/{target}")
        if not program:
            found.append((False, f"{target}: no program in the SBOM"))
            continue
        parts = info.linked(target)
        linked = [components[ref] for ref in needs.get(program["bom-ref"], [])]
        found.append((len(parts) > 0 and len(linked) == len(parts),
                      f"{target}: {len(linked)} packages linked in, as BUILDINFO says"))
        for part, component in zip(parts, linked):
            said = {p["name"]: p["value"] for p in component["properties"]}["sixteen:debian-package"]
            good = (said == f"{part['package']} {part['version']}"
                    and f"@{part['source_version'].replace(':', '%3A')}?" in component["purl"])
            found.append((good, f"{target}: {component['name']} {component['purl']}, as BUILDINFO names it"))
            if part["notice"] == "musl":
                library = info.value("c library", target)
                found.append((library == said, f"{target}: musl's version is BUILDINFO's C library, {library}"))
        for name in info.files(target):
            if name.endswith(".rpm"):
                tag = license_of(dist / name)
                expression = program["licenses"][0]["expression"]
                found.append((expression == tag, f"{target}: its licence {expression}, the .rpm's License tag {tag}"))
    return found


def main(argv):
    if len(argv) == 4 and argv[1] == "image-boms":
        image_boms(argv[2], argv[3])
        return 0
    if len(argv) == 4 and argv[1] == "check":
        found = checks(argv[2], argv[3])
        for good, what in found:
            print(("ok: " if good else "FAIL: ") + what)
        return 0 if all(good for good, _ in found) else 1
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
