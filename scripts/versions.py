#!/usr/bin/env python3
"""The version of project() and the packaging revision in each channel's
form, derived here alone, and what a channel cannot hold, refused before
anything is built.

    versions.py check VERSION [REVISION]   refuses what a channel cannot hold
    versions.py forms VERSION [REVISION]   each channel's form, CHANNEL<TAB>FORM

A version is MAJOR.MINOR.PATCH, dotted decimal numbers without leading
zeros. A pre-release (1.1.0-rc.1) is refused: project() holds numbers
alone, and several channels would rank it above its release
(docs/design.md says why). The revision is the packaging's own (deb's
-REVISION, rpm's Release, pacman's pkgrel), a whole number from 1.
"""
import re
import sys

VERSION = re.compile(r"(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)")
PRE_RELEASE = re.compile(r"[0-9]+\.[0-9]+\.[0-9]+[-+~].*")
DEFAULT_REVISION = 1

# What a channel holds of each of the three numbers, where it bounds them.
LIMITS = (
    ("the Windows version resource", (65535, 65535, 65535)),
    ("Windows Installer's ProductVersion", (255, 255, 65535)),
)
NUMBER_NAMES = ("major", "minor", "patch")


class Refused(ValueError):
    """A version or revision that some channel cannot hold: why, in one line."""


def numbers(version):
    """(major, minor, patch) of VERSION, or Refused saying why not."""
    if not isinstance(version, str):
        raise Refused(f"not a version: {version!r}")
    if PRE_RELEASE.fullmatch(version):
        raise Refused(f"{version}: a pre-release or build suffix; a release is MAJOR.MINOR.PATCH alone "
                      "(docs/design.md, Versions)")
    found = VERSION.fullmatch(version)
    if not found:
        raise Refused(f"{version}: not MAJOR.MINOR.PATCH, three decimal numbers without leading zeros")
    parts = tuple(int(n) for n in found.groups())
    for channel, limits in LIMITS:
        for name, number, limit in zip(NUMBER_NAMES, parts, limits):
            if number > limit:
                raise Refused(f"{version}: {channel} holds a {name} number of at most {limit}, not {number}")
    return parts


def revision(value=None):
    """The packaging revision, a whole number from 1 (None: the default)."""
    if value is None or value == "":
        return DEFAULT_REVISION
    text = str(value)
    if not re.fullmatch(r"[1-9][0-9]*", text):
        raise Refused(f"packaging revision {text!r}: a whole number from 1, without leading zeros")
    return int(text)


def forms(version, packaging_revision=None):
    """{channel: form} of VERSION at the packaging revision."""
    major, minor, patch = numbers(version)
    r = revision(packaging_revision)
    return {
        "exe file version": f"{major}.{minor}.{patch}.0",
        "msi product version": f"{major}.{minor}.{patch}",
        "deb version": f"{version}-{r}",
        "rpm version": version,
        "rpm release": str(r),
        "pacman pkgver": version,
        "pacman pkgrel": str(r),
        # These name the version alone: a packaging-only fix publishes the
        # version's image, manifests and MSI again (docs/design.md, Versions).
        "image tag": version,
        "winget version": version,
        "scoop version": version,
        "sbom version": version,
        "buildinfo version": version,
    }


def key(version):
    """VERSION as a key that sorts releases in order."""
    return numbers(version)


def main(argv):
    if len(argv) not in (2, 3) or argv[0] not in ("check", "forms"):
        sys.exit(__doc__.split("\n\n")[1])
    try:
        found = forms(*argv[1:])
    except Refused as refused:
        print(f"versions.py: {refused}", file=sys.stderr)
        return 1
    if argv[0] == "forms":
        for channel, form in found.items():
            print(f"{channel}\t{form}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
