#!/usr/bin/env python3
"""Writes DIST/install.sh, the installer of the release in DIST for its
own version, from packaging/install.sh.in: the release's version, the
base URL it is published at (scripts/facts.py), the fingerprints of the
keys in its sixteen-signing-key.asc (none where the release is unsigned)
and the SHA-256 of each of its Linux archives, which the script checks
every download against.

  install_script.py DIST [--url URL]     URL: the publishing base, where
                                         a rebuild gives BUILDINFO's
"""
import argparse
import hashlib
import re
import subprocess
import sys
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import facts  # noqa: E402
import keyring_packages  # noqa: E402
import release_files  # noqa: E402

TOP = Path(__file__).resolve().parent.parent
TEMPLATE = TOP / "packaging/install.sh.in"
KEY = "sixteen-signing-key.asc"
ARCHIVE = re.compile(r"sixteen-([0-9][0-9.]*)-linux-(.+)\.tar\.gz")


class Failed(Exception):
    pass


def machines(template):
    """The machines the template maps `uname -m` to."""
    return set(re.findall(r"\bmachine=([a-z0-9_]+) ;;", template))


def archives(dist):
    """(version, [(sha256, name)]) of DIST's Linux archives, by the table's
    kind, which must all be of one version."""
    found = [n for n in release_files.files(dist)
             if [k.name for k in release_files.kinds_of(n)] == ["archive"]]
    versions = {ARCHIVE.fullmatch(n)[1] for n in found}
    if len(versions) != 1:
        raise Failed(f"{dist}: not one version among its Linux archives: {sorted(versions) or 'none'}")
    return versions.pop(), [(hashlib.sha256((Path(dist) / n).read_bytes()).hexdigest(), n) for n in found]


def fingerprints(key_file):
    """The primary keys' fingerprints of an OpenPGP key file, in its order."""
    try:
        found = keyring_packages.fingerprints(key_file)
    except subprocess.CalledProcessError as failed:
        raise Failed(f"gpg --show-keys {key_file}: {failed.stderr.strip()}")
    if not found:
        raise Failed(f"{key_file}: no key in it")
    return found


def script(dist, url=None, template=None):
    """The text of DIST's install.sh, published under URL (default: this
    environment's base URL)."""
    return made(dist, url, template)[0]


def made(dist, url=None, template=None):
    """(text, version, [(sha256, archive)], [fingerprint]) of DIST's install.sh."""
    template = TEMPLATE.read_text(encoding="utf-8") if template is None else template
    url = facts.publishing_base(homepage=None) if url is None else url.rstrip("/") + "/"
    if not re.fullmatch(r"https?://[^\s'\"\\`$]+", url):
        raise Failed(f"{url!r}: the installer takes an http:// or https:// URL with no quote, $ or space")
    version, found = archives(dist)
    known = machines(template)
    unknown = sorted(ARCHIVE.fullmatch(n)[2] for _, n in found if ARCHIVE.fullmatch(n)[2] not in known)
    if unknown:
        raise Failed(f"{TEMPLATE.relative_to(TOP)} maps no `uname -m` to {', '.join(unknown)}: "
                     "add each to its case, or it is never installed")
    key = Path(dist) / KEY
    keys = fingerprints(key) if key.exists() else []
    values = {"@VERSION@": version, "@URL@": url, "@FINGERPRINTS@": " ".join(keys),
              "@ARCHIVES@": "\n".join(f"{digest}  {name}" for digest, name in found)}
    for placeholder in values:
        if placeholder not in template:
            raise Failed(f"the template has no {placeholder}")
    return re.sub("|".join(values), lambda m: values[m[0]], template), version, found, keys


def write(dist, url=None):
    # The archives hashed and the key read once, for the script and this line.
    text, version, found, keys = made(dist, url)
    signed = f"the key {' '.join(keys)}" if keys else "no key (unsigned)"
    print(f"writing install.sh: sixteen {version}, its {len(found)} Linux archives' SHA-256, {signed}")
    out = Path(dist) / "install.sh"
    out.write_text(text, encoding="utf-8", newline="\n")
    return out


def main(argv):
    parser = argparse.ArgumentParser(prog="install_script.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("dist", type=Path)
    parser.add_argument("--url")
    args = parser.parse_args(argv)
    try:
        write(args.dist, args.url)
    except Failed as failed:
        print(f"install_script.py: {failed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
