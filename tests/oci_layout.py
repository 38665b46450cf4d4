#!/usr/bin/python3
"""What tests/oci-image.sh reads from an OCI layout's JSON and layers.

    oci_layout.py get FILE KEY...           the value at that path in a JSON
                                            file, "" if none; a string as it
                                            is, anything else as JSON
    oci_layout.py platform INDEX VARIANT NAME...
                                            "ARCH VARIANT|- DIGEST" of each of
                                            the index's linux images for one
                                            of the architecture NAMEs
    oci_layout.py linux-images INDEX        how many linux images the index lists
    oci_layout.py layer LAYER PROGRAM DOC   the problems of an image's layer:
                                            it must hold PROGRAM (mode 755),
                                            LICENSE and THIRD-PARTY-NOTICES
                                            (mode 644, DOC's own) and only
                                            their folders, all root's
    oci_layout.py sbom INDEX BLOBS DIGEST PROGRAM_SHA256
                                            the problems of the SBOM attached
                                            to the image of manifest DIGEST

The checks print their problems joined by "; " and exit 1 if there is one.
"""

import json
import os
import sys
import tarfile
from pathlib import PurePosixPath

SBOM_MEDIA = "application/vnd.cyclonedx+json"
LICENCES = {"LICENSE": 0o644, "THIRD-PARTY-NOTICES": 0o644}


def get(value, keys):
    for key in keys:
        try:
            value = value[int(key) if isinstance(value, list) else key]
        except (KeyError, IndexError, ValueError, TypeError):
            return ""
    return value if isinstance(value, str) else json.dumps(value, sort_keys=True)


def platforms(index, variant, names):
    """(architecture, variant or "-", digest) of each linux image for one
    of NAMES with VARIANT ("" for none)."""
    found = []
    for m in index.get("manifests", []):
        p = m.get("platform", {})
        if p.get("os") == "linux" and p.get("architecture") in names and p.get("variant", "") == variant:
            found.append((p["architecture"], p.get("variant", "-"), m.get("digest")))
    return found


def linux_images(index):
    return sum(m.get("platform", {}).get("os") == "linux" for m in index.get("manifests", []))


def layer_problems(layer, program, doc):
    """Every entry root's; the program, mode 755, and the licences, mode
    644, DOC's own files; folders, mode 755, only those above them."""
    program = program.lstrip("/")
    files, problems = {}, []
    with tarfile.open(layer) as tar:
        members = tar.getmembers()
        for m in members:
            name = m.name.rstrip("/")
            if m.uid or m.gid:
                problems.append(f"{name} is owned by {m.uid}:{m.gid}")
            if m.isfile() and (name == program or os.path.basename(name) in LICENCES):
                files[name] = (m.mode, tar.extractfile(m).read())
    licences = {os.path.basename(n) for n in files if n != program}
    if licences != set(LICENCES) or len(files) != len(LICENCES) + (program in files):
        problems.append(f"the licence files are {sorted(n for n in files if n != program)}")
    if program not in files:
        problems.append(f"no regular file {program}")
    elif files[program][0] != 0o755:
        problems.append(f"{program} has mode {files[program][0]:o}")
    for name, (mode, data) in files.items():
        base = os.path.basename(name)
        if name != program:
            if mode != LICENCES[base]:
                problems.append(f"{name} has mode {mode:o}")
            with open(os.path.join(doc, base), "rb") as f:
                if data != f.read():
                    problems.append(f"{name} is not the archive's share/doc/sixteen/{base}")
    folders = {str(p) for n in files for p in PurePosixPath(n).parents if str(p) != "."}
    for m in members:
        name = m.name.rstrip("/")
        if name in files:
            continue
        if not m.isdir() or name not in folders:
            problems.append(f"{name} is neither the program, a licence nor a folder of theirs")
        elif m.mode != 0o755:
            problems.append(f"folder {name} has mode {m.mode:o}")
    return problems


def sbom_problems(index, blob, digest, program_sha256):
    """The image of manifest DIGEST must be the subject of exactly one
    artifact manifest, of one CycloneDX 1.6 layer that hashes the program
    and names what is linked into it; BLOB(DIGEST) reads a JSON blob."""
    found = [(m, blob(m["digest"])) for m in index["manifests"]
             if m.get("platform", {}).get("os") == "unknown"
             and blob(m["digest"]).get("subject", {}).get("digest") == digest]
    if len(found) != 1:
        return [f"not one artifact manifest has the image as its subject but {len(found)}"]
    descriptor, artifact = found[0]
    problems = []
    if descriptor.get("artifactType") != SBOM_MEDIA or artifact.get("artifactType") != SBOM_MEDIA:
        problems.append("its artifactType is not " + SBOM_MEDIA)
    layers = artifact.get("layers", [])
    if len(layers) != 1 or layers[0].get("mediaType") != SBOM_MEDIA:
        problems.append("not one CycloneDX layer")
    else:
        bom = blob(layers[0]["digest"])
        hashes = bom.get("metadata", {}).get("component", {}).get("hashes", [])
        if bom.get("bomFormat") != "CycloneDX" or bom.get("specVersion") != "1.6":
            problems.append("its layer is no CycloneDX 1.6 document")
        if {"alg": "SHA-256", "content": program_sha256} not in hashes:
            problems.append(f"its component's hashes {hashes} lack the program's {program_sha256}")
        if not any(c.get("type") == "library" for c in bom.get("components", [])):
            problems.append("it names nothing linked into the program")
    return problems


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main(argv):
    command, args = (argv[1], argv[2:]) if len(argv) > 1 else ("", [])
    if command == "get" and args:
        print(get(load(args[0]), args[1:]))
        return 0
    if command == "platform" and len(args) >= 2:
        for found in platforms(load(args[0]), args[1], args[2:]):
            print(*found)
        return 0
    if command == "linux-images" and len(args) == 1:
        print(linux_images(load(args[0])))
        return 0
    if command == "layer" and len(args) == 3:
        problems = layer_problems(*args)
    elif command == "sbom" and len(args) == 4:
        index, blobs, digest, program = args
        try:
            problems = sbom_problems(load(index), lambda d: load(os.path.join(blobs, d.split(":")[1])),
                                     digest, program)
        except (OSError, ValueError) as error:
            problems = [f"a blob it names cannot be read: {error}"]
    else:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    print("; ".join(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
