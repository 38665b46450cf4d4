#!/usr/bin/env python3
"""Writes an OCI image layout, as a tar archive, holding one container image
per Linux archive of a release under one image index, which the layout
names VERSION, each with its SBOM attached.

  scripts/oci-image.py --revision COMMIT --buildinfo BUILDINFO OUTPUT.tar ARCHIVE.tar.gz...

Each image is FROM scratch: one layer with the archive's program, byte for
byte, in /usr/bin and its licences in /usr/share/doc/sixteen, root-owned.
Its platform is read from the program's ELF header; its version, home page
and licence expression from the .rpm beside the archive that holds the same
program, as the package states them. Times come from SOURCE_DATE_EPOCH, so
the same archives give the same bytes.

Each image's SBOM (scripts/sbom.py: its program and what is linked into it,
from the release's BUILDINFO) is an OCI artifact manifest whose subject is
that image, listed in the index beside it for the platform unknown/unknown,
so that no platform selects it: skopeo and podman take the images as
before, and a registry's referrers API lists the SBOM under its image.
"""
import argparse
import gzip
import hashlib
import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import time
from pathlib import Path, PurePosixPath

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import sbom  # noqa: E402
from buildinfo import BuildInfo  # noqa: E402

MEDIA = "application/vnd.oci.image."
# What an image takes from an archive, and where it goes: the program and
# its licences (a container has no use for the manual page).
KEEP = {"bin": "usr/bin", "share/doc": "usr/share/doc"}

# OCI names machines as Go does (GOARCH): Go's names of the Linux ELF
# machines, by machine number, word size and byte order.
GOARCH = {
    (3, 32, "little"): "386",
    (62, 64, "little"): "amd64",
    (40, 32, "little"): "arm",
    (183, 64, "little"): "arm64",
    (8, 32, "big"): "mips",
    (8, 32, "little"): "mipsle",
    (8, 64, "big"): "mips64",
    (8, 64, "little"): "mips64le",
    (21, 64, "big"): "ppc64",
    (21, 64, "little"): "ppc64le",
    (22, 64, "big"): "s390x",
    (243, 64, "little"): "riscv64",
    (258, 64, "little"): "loong64",
}
# The Arm ABI's names for the values of Tag_CPU_arch, the architecture a
# 32-bit Arm object is built for; OCI's variant is its major version.
ARM_ARCHITECTURES = [
    "Pre-v4", "v4", "v4T", "v5T", "v5TE", "v5TEJ", "v6", "v6KZ", "v6T2", "v6K",
    "v7", "v6-M", "v6S-M", "v7E-M", "v8-A", "v8-R", "v8-M.baseline",
    "v8-M.mainline", "v8.1-A", "v8.2-A", "v8.3-A", "v8.1-M.mainline", "v9-A",
]


def fail(message):
    sys.exit(f"oci-image.py: {message}")


def uleb128(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def cpu_arch(attributes):
    """Tag_CPU_arch's value in a list of Arm build attributes, if there."""
    i = 0
    while i < len(attributes):
        tag, i = uleb128(attributes, i)
        if tag == 6:
            return uleb128(attributes, i)[0]
        # Tags 4, 5 and odd ones above 32 are strings; 32 is a number and
        # a string; the others are numbers.
        if tag == 32:
            _, i = uleb128(attributes, i)
        if tag in (4, 5, 32) or (tag > 32 and tag % 2):
            i = attributes.index(b"\0", i) + 1
        else:
            _, i = uleb128(attributes, i)
    return None


def arm_architecture(elf, order, sections):
    """The Tag_CPU_arch of a 32-bit Arm ELF's build attributes."""
    for kind, offset, size in sections:
        if kind != 0x70000003:  # SHT_ARM_ATTRIBUTES
            continue
        data = elf[offset:offset + size]
        at = 1  # after the format version, 'A'
        while at < len(data):
            (length,) = struct.unpack_from(order + "I", data, at)
            vendor, _, body = data[at + 4:at + length].partition(b"\0")
            at += length
            if vendor != b"aeabi":
                continue
            i = 0
            while i < len(body):
                tag = body[i]
                (size,) = struct.unpack_from(order + "I", body, i + 1)
                if tag == 1:  # the attributes of the whole file
                    value = cpu_arch(body[i + 5:i + size])
                    if value is not None:
                        return value
                i += max(size, 5)
    return None


def platform(elf, name):
    """The OCI platform of a Linux program, from its ELF header."""
    if elf[:4] != b"\x7fELF" or elf[4] not in (1, 2) or elf[5] not in (1, 2):
        fail(f"{name} is not an ELF file")
    bits = 32 * elf[4]
    byte_order = ("little", "big")[elf[5] - 1]
    order = "<" if byte_order == "little" else ">"
    machine = struct.unpack_from(order + "H", elf, 18)[0]
    architecture = GOARCH.get((machine, bits, byte_order))
    if architecture is None:
        fail(f"{name}: no Go name for ELF machine {machine}, {bits}-bit {byte_order} endian")
    result = {"os": "linux", "architecture": architecture}
    if architecture == "arm64":
        # AArch64 is the 64-bit state of Armv8 and later: v8 is its baseline.
        result["variant"] = "v8"
    elif architecture == "arm":
        shoff, = struct.unpack_from(order + "I", elf, 32)
        shentsize, shnum = struct.unpack_from(order + "HH", elf, 46)
        sections = [struct.unpack_from(order + "4xI8xII", elf, shoff + i * shentsize)
                    for i in range(shnum)]
        value = arm_architecture(elf, order, sections)
        if value is None or value >= len(ARM_ARCHITECTURES):
            fail(f"{name}: no known Tag_CPU_arch in its Arm build attributes")
        result["variant"] = re.match(r"v\d", ARM_ARCHITECTURES[value]).group()
    return result


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def entry(name, mode, mtime, data=None):
    info = tarfile.TarInfo(name)
    info.mode, info.mtime = mode, mtime
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    if data is None:
        info.type = tarfile.DIRTYPE
    else:
        info.size = len(data)
    return info, data


def pack(entries):
    """A tar of (TarInfo, data) entries, sorted by name, each folder first."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for info, data in sorted(entries, key=lambda e: e[0].name):
            tar.addfile(info, None if data is None else io.BytesIO(data))
    return out.getvalue()


def with_folders(files, mtime):
    """Tar entries for the files {path: (mode, data)} and every folder above them."""
    entries = [entry(path, mode, mtime, data) for path, (mode, data) in files.items()]
    folders = {str(p) for path in files for p in PurePosixPath(path).parents if str(p) != "."}
    return entries + [entry(folder, 0o755, mtime) for folder in folders]


def rpm_facts(rpm):
    """What an .rpm states of itself: its tags, and the digests of its files."""
    query = "%{FILEDIGESTALGO}\\t%{NAME}\\t%{VERSION}\\t%{URL}\\t%{SUMMARY}\\t%{LICENSE}\\n[%{FILEDIGESTS}\\n]"
    try:
        # Its tags alone: a signature check would open a database in HOME.
        out = subprocess.run(["rpm", "-qp", "--nosignature", "--qf", query, str(rpm)], check=True,
                             capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        fail(f"rpm cannot read {rpm} (Debian: rpm): {error}")
    first, *digests = out.splitlines()
    algorithm, name, version, url, summary, licence = first.split("\t")
    # 8 is SHA-256 in rpm's numbering.
    sha256 = set(digests) if algorithm == "8" else set()
    return {"name": name, "version": version, "url": url, "summary": summary,
            "licenses": licence, "sha256": sha256}


def read_archive(path):
    """The program and licences of a release archive, and their image paths."""
    files, program = {}, None
    with tarfile.open(path) as tar:
        for member in tar.getmembers():
            inside = PurePosixPath(member.name).parts[1:]  # below its one folder
            for source, target in KEEP.items():
                source = tuple(source.split("/"))
                if inside[:len(source)] != source or member.isdir():
                    continue
                if not member.isfile():
                    fail(f"{path}: {member.name} is not a regular file")
                image_path = "/".join((target,) + inside[len(source):])
                executable = source == ("bin",)
                files[image_path] = (0o755 if executable else 0o644,
                                     tar.extractfile(member).read())
                if executable:
                    if program:
                        fail(f"{path}: more than one program in bin/")
                    program = image_path
    if not program:
        fail(f"{path}: no program in bin/")
    return files, program


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--revision", required=True, help="the commit the release is of")
    parser.add_argument("--buildinfo", required=True, type=Path,
                        help="the release's BUILDINFO, which names each archive's target")
    parser.add_argument("output", type=Path)
    parser.add_argument("archives", type=Path, nargs="+")
    args = parser.parse_args()
    if "SOURCE_DATE_EPOCH" not in os.environ:
        fail("set SOURCE_DATE_EPOCH, the release's time (its commit's)")
    mtime = int(os.environ["SOURCE_DATE_EPOCH"])
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(mtime))

    blobs = {}

    def blob(media_type, data, **extra):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        blobs[digest] = data
        full = media_type if media_type.startswith("application/") else MEDIA + media_type
        return {"mediaType": full, "digest": digest, "size": len(data), **extra}

    info = BuildInfo.read(args.buildinfo)
    target_of = {name: target for target in info.targets for name in info.files(target)}
    name, project_version, home, _ = sbom.project()
    attached = []

    rpms = {}
    images, common = [], None
    for archive in sorted(args.archives):
        files, program = read_archive(archive)
        # The package of the same program states its licence expression,
        # which covers the code linked into it.
        sha256 = hashlib.sha256(files[program][1]).hexdigest()
        for rpm in sorted(archive.parent.glob("*.rpm")):
            if rpm not in rpms:
                rpms[rpm] = rpm_facts(rpm)
        package = next((facts for facts in rpms.values() if sha256 in facts["sha256"]), None)
        if package is None:
            fail(f"no .rpm beside {archive} holds its program, whose licence it states")
        labels = {
            "org.opencontainers.image.title": package["name"],
            "org.opencontainers.image.description": package["summary"],
            "org.opencontainers.image.version": package["version"],
            "org.opencontainers.image.source": package["url"],
            "org.opencontainers.image.revision": args.revision,
            "org.opencontainers.image.created": created,
        }
        if common not in (None, labels):
            fail(f"{archive}'s package states another version or home page than the others'")
        common = labels
        labels = {**labels, "org.opencontainers.image.licenses": package["licenses"]}

        where = platform(files[program][1], f"{archive}: {program}")
        layer = pack(with_folders(files, mtime))
        config = {
            **where,
            "created": created,
            "config": {"Entrypoint": ["/" + program], "Labels": labels},
            "rootfs": {"type": "layers",
                       "diff_ids": ["sha256:" + hashlib.sha256(layer).hexdigest()]},
        }
        manifest = {
            "schemaVersion": 2,
            "mediaType": MEDIA + "manifest.v1+json",
            "config": blob("config.v1+json", canonical(config)),
            # No name and no time in the gzip header: the same layer, the same bytes.
            "layers": [blob("layer.v1.tar+gzip", gzip.compress(layer, 9, mtime=0))],
            "annotations": labels,
        }
        if any(image["platform"] == where for image in images):
            fail(f"two archives are for {where}")
        image = blob("manifest.v1+json", canonical(manifest), platform=where)
        images.append(image)
        if archive.name not in target_of:
            fail(f"{args.buildinfo} names no target that made {archive.name}")
        document = sbom.program_sbom(info, target_of[archive.name], sha256, name,
                                     project_version, home)
        subject = {key: image[key] for key in ("mediaType", "digest", "size")}
        artifact = {
            "schemaVersion": 2,
            "mediaType": MEDIA + "manifest.v1+json",
            "artifactType": sbom.MEDIA_TYPE,
            "config": blob("application/vnd.oci.empty.v1+json", b"{}"),
            "layers": [blob(sbom.MEDIA_TYPE, canonical(document), annotations={
                "org.opencontainers.image.title": archive.name.replace(".tar.gz", ".cdx.json")})],
            "subject": subject,
            "annotations": {"org.opencontainers.image.created": created},
        }
        attached.append(blob("manifest.v1+json", canonical(artifact), artifactType=sbom.MEDIA_TYPE,
                             platform={"architecture": "unknown", "os": "unknown"}))
        print(f"{archive.name}: {'/'.join(where.values())}, {package['licenses']}")

    version = common["org.opencontainers.image.version"]
    index = {"schemaVersion": 2, "mediaType": MEDIA + "index.v1+json",
             "manifests": images + attached, "annotations": common}
    # The layout's one reference, VERSION, is the index of every machine;
    # podman and docker name what they load after io.containerd.image.name.
    top = {"schemaVersion": 2, "mediaType": MEDIA + "index.v1+json", "manifests": [
        blob("index.v1+json", canonical(index), annotations={
            "org.opencontainers.image.ref.name": version,
            "io.containerd.image.name": f"{common['org.opencontainers.image.title']}:{version}",
        })]}
    layout = {"oci-layout": canonical({"imageLayoutVersion": "1.0.0"}),
              "index.json": canonical(top)}
    layout.update({"blobs/sha256/" + digest.split(":")[1]: data for digest, data in blobs.items()})
    args.output.write_bytes(pack(with_folders(
        {path: (0o644, data) for path, data in layout.items()}, mtime)))
    print(f"{args.output}: {len(images)} images of {version}, {args.output.stat().st_size} bytes")


if __name__ == "__main__":
    main()
