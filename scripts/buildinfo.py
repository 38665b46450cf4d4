#!/usr/bin/env python3
"""The release's build record, BUILDINFO: what built each target and what
it made, so that anyone can build it again and compare.

  scripts/buildinfo.py target RECORD CONFIGURED FILE...
      writes RECORD, a target's part: what its configure wrote (CONFIGURED,
      cmake/build-info.cmake's facts), then the packages, with their
      versions, of the tools that packed it on this machine, and the
      SHA-256 of each FILE it made, before any signing
  scripts/buildinfo.py release BUILDINFO COMMIT SOURCE_DATE_EPOCH SOURCE_ARCHIVE PRESET=RECORD...
      writes the release's BUILDINFO: the commit, its time, the source
      archive's hash, who answers for the packages where
      SIXTEEN_MAINTAINER says, the base URL the files name
      (scripts/facts.py), a [release] section for this machine, which
      makes the source archive, the image, the SBOM, the signatures and
      repositories, then each PRESET's RECORD as its section, in order

Both are written from their values by BuildInfo.dumps, which
BuildInfo.parse reads back.

A record is "key: value" lines; a section begins with "[NAME]", a target's
preset (or "release"). A package line is "package: NAME VERSION", found
from the files that run (the program, its interpreter, its libraries), so
that what a preset expects does not stand in for what is there; a program
that no package holds is "unpackaged: PROGRAM PATH".
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import facts

# The programs whose work reaches the bytes: those that pack each target
# (CMake's own archives, rpmbuild, dpkg's tools, the manual page's gzip,
# makepkg with pacman's own tools),
# and those that make the rest of the release on its machine.
TARGET_PROGRAMS = ["cmake", "cpack", "make", "rpmbuild", "dpkg-deb", "dpkg-architecture",
                   "dpkg-shlibdeps", "gzip", "xz", "python3", "makepkg", "pacman", "bsdtar",
                   "fakeroot", "zstd"]
RELEASE_PROGRAMS = ["git", "gzip", "python3", "rpm", "rpmsign", "gpg", "osslsigncode",
                    "apt-ftparchive", "createrepo_c", "wixl", "msibuild", "makepkg", "repo-add",
                    "bsdtar", "zstd"]
# The fields that describe a build's tools, not what it made: a rebuild
# with other values is expected to differ.
TOOL_KEYS = ("debian", "compiler", "binutils", "c library", "package", "unpackaged")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class BuildInfo:
    """A parsed record: `head`, the (key, value) lines before any section,
    and `sections`, {name: [(key, value)...]} in the record's order."""

    def __init__(self, head, sections):
        self.head, self.sections = head, sections

    @classmethod
    def parse(cls, text):
        head, sections, current = [], {}, None
        for number, line in enumerate(text.splitlines(), 1):
            if not line.strip():
                continue
            match = re.fullmatch(r"\[([^]\s]+)\]", line)
            if match:
                if match[1] in sections:
                    raise ValueError(f"line {number}: [{match[1]}] a second time")
                current = sections[match[1]] = []
                continue
            key, colon, value = line.partition(": ")
            if not colon or not key:
                raise ValueError(f"line {number}: not 'key: value': {line!r}")
            (head if current is None else current).append((key, value))
        return cls(head, sections)

    @classmethod
    def read(cls, path):
        return cls.parse(Path(path).read_text())

    def dumps(self):
        """The record's text, as parse reads it."""
        lines = [f"{k}: {v}" for k, v in self.head]
        for name, section in self.sections.items():
            lines += [f"[{name}]", *(f"{k}: {v}" for k, v in section)]
        for line in lines:
            if "\n" in line or not line.partition(": ")[0]:
                raise ValueError(f"not a line of a record: {line!r}")
        return "\n".join(lines) + "\n"

    def value(self, key, section=None):
        """The one value of KEY in the head or a section, or None."""
        lines = self.head if section is None else self.sections.get(section, [])
        values = [v for k, v in lines if k == key]
        if len(values) > 1:
            raise ValueError(f"{key} given {len(values)} times in {section or 'the head'}")
        return values[0] if values else None

    def values(self, key, section):
        return [v for k, v in self.sections.get(section, []) if k == key]

    @property
    def targets(self):
        return [name for name in self.sections if name != "release"]

    def files(self, section):
        """{name: sha256} of the files a target made."""
        out = {}
        for value in self.values("file", section):
            digest, _, name = value.partition("  ")
            if not re.fullmatch(r"[0-9a-f]{64}", digest) or not name:
                raise ValueError(f"[{section}] file: not 'SHA256  NAME': {value!r}")
            out[name] = digest
        return out

    def packages(self, section):
        """{package: version} that a section names: its package lines, and
        its compiler, binutils and C library."""
        out = {}
        for key, value in self.sections.get(section, []):
            if key in ("compiler", "binutils", "c library", "package"):
                name, _, version = value.partition(" ")
                if version and not name.startswith("unknown"):
                    out[name] = version
        return out

    def linked(self, section):
        """What the link put into a target's program: a dict a line."""
        out = []
        for value in self.values("linked", section):
            parts = value.split(" ", 6)
            if len(parts) != 7:
                raise ValueError(f"[{section}] linked: not seven fields: {value!r}")
            notice, package, version, architecture, source, source_version, licence = parts
            out.append({"notice": notice, "package": package, "version": version,
                        "architecture": architecture, "source": source,
                        "source_version": source_version, "licence": licence})
        return out


def owners(paths, query=None, realpath=os.path.realpath):
    """{package: version} of the Debian packages that hold PATHS. dpkg knows
    a file by the path its package ships, which on a merged /usr may be
    /lib/... where the file resolves to /usr/lib/...: both are asked."""
    query = query or _dpkg_query
    asked = set()
    for path in paths:
        for one in (path, realpath(path)):
            asked.add(one)
            if one.startswith("/usr/"):
                asked.add(one[len("/usr"):])
    found = set()
    for line in query(["-S", *sorted(asked)]).splitlines():
        if line.startswith(("diversion ", "local diversion")) or ": " not in line:
            continue
        for package in line.split(": ", 1)[0].split(", "):
            found.add(package.strip())
    if not found:
        return {}
    versions = {}
    for line in query(["-W", "-f=${binary:Package} ${Version}\n", *sorted(found)]).splitlines():
        name, _, version = line.partition(" ")
        if version:
            versions[name] = version
    return versions


def _dpkg_query(args):
    return subprocess.run(["dpkg-query", *args], capture_output=True, text=True).stdout


def program_files(program, which=shutil.which, read=None, ldd=None):
    """The files that run when PROGRAM does: itself, a script's interpreter
    (and that one's files), and an ELF file's shared libraries."""
    read = read or (lambda p: Path(p).read_bytes()[:256])
    ldd = ldd or _ldd
    path = which(program)
    if not path:
        return []
    files, start = [path], read(path)
    if start.startswith(b"#!"):
        words = start[2:].split(b"\n", 1)[0].decode(errors="replace").split()
        if words and os.path.basename(words[0]) == "env" and len(words) > 1:
            words = words[1:]
        if words:
            files += program_files(words[0], which, read, ldd)
    elif start.startswith(b"\x7fELF"):
        files += ldd(path)
    return files


def _ldd(path):
    out = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
    return re.findall(r"(?:=> )?(/\S+) \(0x", out)


def package_lines(programs, files=program_files, find=owners):
    """The package lines of PROGRAMS' files, and an "unpackaged" line for a
    program that no package holds (one installed by hand)."""
    lines, all_files = [], []
    for program in programs:
        found = files(program)
        if found and not find(found[:1]):
            lines.append(f"unpackaged: {program} {found[0]}")
        all_files += found
    packages = [f"package: {name} {version}" for name, version in sorted(find(all_files).items())]
    return packages + lines


def debian_version():
    try:
        return Path("/etc/debian_version").read_text().split()[0]
    except (OSError, IndexError):
        return "unknown"


def pairs(lines):
    return [tuple(line.split(": ", 1)) for line in lines]


def target_record(configured, files, packages=package_lines):
    """A target's part: CONFIGURED's facts (a record's text), the tools that
    packed it and the SHA-256 of each of FILES."""
    found = BuildInfo.parse(configured)
    if found.sections:
        raise ValueError("a target's configured facts hold no section")
    lines = found.head + pairs(packages(TARGET_PROGRAMS))
    lines += [("file", f"{sha256(f)}  {os.path.basename(f)}") for f in sorted(files)]
    return BuildInfo(lines, {})


def release_record(commit, epoch, source, targets, env=None, packages=package_lines,
                   debian=debian_version):
    """The release's record: its head, the [release] section of this
    machine, and TARGETS' records ([(preset, BuildInfo)]) as sections."""
    env = os.environ if env is None else env
    head = [("commit", commit), ("source date epoch", str(epoch)),
            ("source", f"{sha256(source)}  {os.path.basename(source)}")]
    # What the files hold of the environment, which a rebuild gives again
    # (scripts/facts.py): who answers for the packages, where dist/ is served,
    # the packaging revision where one is given.
    if env.get("SIXTEEN_MAINTAINER"):
        head.append(("maintainer", env["SIXTEEN_MAINTAINER"]))
    head.append(("publishing url", facts.publishing_base(env)))
    if env.get("SIXTEEN_PACKAGE_REVISION"):
        head.append(("packaging revision", env["SIXTEEN_PACKAGE_REVISION"]))
    sections = {"release": [("debian", debian()), *pairs(packages(RELEASE_PROGRAMS))]}
    for preset, record in targets:
        if preset in sections:
            raise ValueError(f"[{preset}] a second time")
        sections[preset] = record.head
    return BuildInfo(head, sections)


def main(argv):
    if len(argv) >= 3 and argv[0] == "target":
        out, configured, *files = argv[1:]
        record = target_record(Path(configured).read_text(), files)
    elif len(argv) >= 5 and argv[0] == "release":
        out, commit, epoch, source, *given = argv[1:]
        targets = []
        for one in given:
            preset, equals, path = one.partition("=")
            if not equals:
                sys.exit(f"buildinfo.py: not PRESET=RECORD: {one}")
            targets.append((preset, BuildInfo.read(path)))
        record = release_record(commit, epoch, source, targets)
    else:
        sys.exit(__doc__.split("\n\n")[1])
    Path(out).write_text(record.dumps())


if __name__ == "__main__":
    main(sys.argv[1:])
