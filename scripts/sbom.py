#!/usr/bin/env python3
"""Writes a release's SBOM, CycloneDX 1.6 JSON, from what the build
recorded and the files themselves: DIST/sixteen-VERSION.cdx.json.

  scripts/sbom.py DIST

Each file of DIST, in its folders too (the manifests, the repositories'
packages and indexes), is a component named by its path within DIST,
with its SHA-256 and a kind by that path; each
target's program is one, found in the files that hold it (each kind's
module of scripts/release_kinds/ reads its own), with the
licence expression that covers it; what the link put into each program
(BUILDINFO's linked lines, from the link map that the notices are made
of) is one, with its Debian package's purl. The dependencies go from each
file to the programs inside it, and from each program to what is linked
in. Its time is SOURCE_DATE_EPOCH's, from BUILDINFO, and its serial number
is derived from the files, so the same release gives the same bytes.
"""
import hashlib
import json
import re
import sys
import time
import urllib.parse
import uuid
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import facts  # noqa: E402
from buildinfo import BuildInfo  # noqa: E402
import release_files  # noqa: E402
import stopping  # noqa: E402

TOP = Path(__file__).resolve().parent.parent
MEDIA_TYPE = "application/vnd.cyclonedx+json"


def project(top=TOP):
    """The project's name, version, home page and licence (scripts/facts.py)
    in the tree TOP, or the files of a released source beside each other."""
    found = facts.project(top)
    return found["name"], found["version"], found["homepage"], found["licence"]


def _sha256(data):
    return hashlib.sha256(data).hexdigest()


def _property(name, value):
    return {"name": f"sixteen:{name}", "value": value}


def _purl(debian, source, version, architecture):
    return (f"pkg:deb/debian/{urllib.parse.quote(source)}@{urllib.parse.quote(version, safe='')}"
            f"?arch={architecture}&distro=debian-{debian.split('.')[0]}")


def program_parts(info, target, digest, name, version):
    """A target's program and what is linked into it: (component,
    [linked components], dependency)."""
    ref = f"program/{target}"
    debian = info.value("debian", target) or "unknown"
    program = {
        "type": "application", "bom-ref": ref, "name": name, "version": version,
        "hashes": [{"alg": "SHA-256", "content": digest}],
        "licenses": [{"expression": info.value("licence", target)}],
        "properties": [_property("target", target), _property("debian", debian)] + [
            _property(key.replace(" ", "-"), info.value(key, target))
            for key in ("compiler", "binutils", "c library") if info.value(key, target)],
    }
    linked = []
    for part in info.linked(target):
        upstream = re.sub(r"^\d+:|-[^-]*$", "", part["source_version"])
        linked.append({
            "type": "library", "bom-ref": f"linked/{target}/{part['package']}",
            "name": part["notice"], "version": upstream,
            "purl": _purl(debian, part["source"], part["source_version"], part["architecture"]),
            "licenses": [{"expression": part["licence"]}],
            "properties": [_property("debian-package", f"{part['package']} {part['version']}"),
                           _property("linked-into", target)],
        })
    dependency = {"ref": ref, "dependsOn": [c["bom-ref"] for c in linked]}
    return program, linked, dependency


def _document(serial_of, epoch, component, components, dependencies):
    return {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX", "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, serial_of)}",
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))),
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": [{"type": "application", "name": "scripts/sbom.py",
                                      "version": component["version"]}]},
            "component": component,
        },
        "components": components,
        "dependencies": dependencies,
    }


def _root(info, name, version, home, licence):
    return {"type": "application", "bom-ref": f"{name}@{version}", "name": name,
            "version": version, "licenses": [{"license": {"id": licence}}],
            "externalReferences": [{"type": "website", "url": home}],
            "properties": [_property("commit", info.value("commit"))]}


def release_sbom(dist, info, name, version, home, licence):
    """The SBOM of the release in DIST, as a dict."""
    dist = Path(dist)
    # Each file of a kind it lists (the table of release files' sbom).
    listed = [(n, k) for n in release_files.files(dist) for k in [release_files.kind_of(n)] if k.sbom]
    made_by = {f: t for t in info.targets for f in info.files(t)}
    components, dependencies, programs = [], [], {}
    file_parts = []
    for name_in_dist, what in listed:
        path = dist / name_in_dist
        digest = _sha256(path.read_bytes())
        component = {"type": "file", "bom-ref": f"file/{name_in_dist}", "name": name_in_dist,
                     "version": version, "hashes": [{"alg": "SHA-256", "content": digest}],
                     "properties": [_property("kind", what.sbom)]}
        purl = what.behaviour.purl(path)
        if purl:
            component["purl"] = purl
        if name_in_dist in made_by:
            component["properties"].append(_property("target", made_by[name_in_dist]))
        file_parts.append((name_in_dist, what, component))
    # Each target's program, as its archive holds it (signed, in a signed release).
    for target in info.targets:
        archives = [(n, what) for n, what, _ in file_parts
                    if made_by.get(n) == target and what.target_archive]
        if len(archives) != 1:
            raise ValueError(f"{target}: not one archive among its files in {dist}")
        (archive, what), = archives
        held = what.behaviour.programs(dist / archive)
        if len(held) != 1:
            raise ValueError(f"{archive}: not one program in its bin folder")
        program, linked, dependency = program_parts(info, target, held.pop(), name, version)
        programs[target] = program
        components += linked
        dependencies.append(dependency)
    by_digest = {p["hashes"][0]["content"]: t for t, p in programs.items()}
    for name_in_dist, what, component in file_parts:
        inside = {by_digest[d] for d in what.behaviour.programs(dist / name_in_dist)
                  if d in by_digest}
        if name_in_dist in made_by:
            inside.add(made_by[name_in_dist])
        dependencies.append({"ref": component["bom-ref"],
                             "dependsOn": [f"program/{t}" for t in info.targets if t in inside]})
    components = [c for _, _, c in file_parts] + list(programs.values()) + components
    dependencies.insert(0, {"ref": f"{name}@{version}",
                            "dependsOn": [c["bom-ref"] for _, _, c in file_parts]})
    serial_of = home + "\n".join(f"{c['name']} {c['hashes'][0]['content']}" for _, _, c in file_parts)
    return _document(serial_of, info.value("source date epoch"), _root(info, name, version, home, licence),
                     components, dependencies)


def program_sbom(info, target, digest, name, version, home):
    """The SBOM of one target's program alone, which its container image carries."""
    program, linked, dependency = program_parts(info, target, digest, name, version)
    program["properties"].append(_property("commit", info.value("commit")))
    program["externalReferences"] = [{"type": "website", "url": home}]
    return _document(f"{home}{target}\n{digest}", info.value("source date epoch"),
                     program, linked, [dependency])


def dumps(document):
    return (json.dumps(document, indent=2, ensure_ascii=False) + "\n").encode()


def main(argv):
    if len(argv) != 1:
        sys.exit("usage: sbom.py DIST")
    stopping.handle()
    dist = Path(argv[0])
    name, version, home, licence = project()
    info = BuildInfo.read(dist / "BUILDINFO")
    out = dist / f"{name}-{version}.cdx.json"
    try:
        document = release_sbom(dist, info, name, version, home, licence)
    except release_files.Unclaimed as error:
        sys.exit(f"sbom.py: {error}")
    out.write_bytes(dumps(document))
    print(f"{out}: {len(document['components'])} components, CycloneDX {document['specVersion']}")


if __name__ == "__main__":
    main(sys.argv[1:])
