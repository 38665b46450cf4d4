#!/usr/bin/python3
"""The package sources this machine's apt uses, moved to another Debian
release, as a deb822 sources file for mmdebstrap: apt's own view of its
sources (`apt-get indextargets`: the entries it reads, after Enabled: no
and the rest), each entry's Signed-By from where apt read that entry, and
this machine's codename changed to the release's (bookworm-security
becomes trixie-security). A suite not of this machine's codename
(a third party's "nodistro") is not followed.

    debian_sources.py for CODENAME     the sources, deb822, on standard output
    debian_sources.py keyrings FILE    the keyring files FILE's Signed-By
                                       fields name, one a line
    debian_sources.py packages FILE    the packages a root needs at once
                                       to read FILE, one a line

apt lists a source's targets only once `apt-get update` has read it, and
Debian 12's apt does not say which key signs it: the deb822 stanza (read
with python3-debian) or the one-line entry's options say that.
"""

import argparse
import subprocess
import sys
from pathlib import Path

from debian import deb822

sys.path.insert(0, str(Path(__file__).resolve().parent))
import targets  # noqa: E402


class Entry:
    """One binary entry of apt's sources: a repository, one suite of it,
    its components, and the key it is signed by (a value as a Signed-By
    field holds it: keyring paths, fingerprints, or a key block)."""

    def __init__(self, place, uri, suite, components, signed_by=None):
        self.place = place
        self.uri = uri
        self.suite = suite
        self.components = components
        self.signed_by = signed_by

    def __eq__(self, other):
        return vars(self) == vars(other)

    def __repr__(self):
        return f"Entry({vars(self)!r})"


def index_entries(text):
    """The binary entries of `apt-get indextargets`'s TEXT, in its order,
    each with its components in that order; signed_by is not set."""
    entries = {}
    for target in deb822.Deb822.iter_paragraphs(text.splitlines()):
        if target.get("Target-Of") != "deb":
            continue
        key = (target["Sourcesentry"], target["Repo-URI"], target["Release"])
        entry = entries.setdefault(key, Entry(*key, []))
        if target["Component"] not in entry.components:
            entry.components.append(target["Component"])
    return list(entries.values())


def one_line_options(line):
    """The [key=value ...] options of one-line source LINE, as a dict."""
    words = line.split("#", 1)[0].split()
    options = {}
    if len(words) > 1 and words[1].startswith("["):
        for word in words[1:]:
            for option in word.strip("[]").split():
                key, _, value = option.partition("=")
                options[key.rstrip("+-").lower()] = value
            if word.endswith("]"):
                break
    return options


def signed_by(place, read=lambda path: Path(path).read_text(encoding="utf-8")):
    """The Signed-By of the entry apt names PLACE ("FILE:N": the Nth stanza
    of a .sources file, counted as apt counts them, or line N of a
    one-line file), or None."""
    path, _, number = place.rpartition(":")
    number = int(number)
    text = read(path)
    if path.endswith(".sources"):
        for index, stanza in enumerate(deb822.Deb822.iter_paragraphs(text.splitlines()), 1):
            if index == number:
                return stanza.get("Signed-By")
        raise LookupError(f"{path} has no stanza {number}")
    lines = text.splitlines()
    if number > len(lines):
        raise LookupError(f"{path} has no line {number}")
    return one_line_options(lines[number - 1]).get("signed-by")


def moved_suite(suite, here, there):
    """SUITE of codename HERE as THERE's (bookworm-security: trixie-security),
    or None where SUITE is not of HERE."""
    if suite == here:
        return there
    if suite.startswith(here + "-"):
        return there + suite[len(here):]
    return None


def sources_for(entries, here, there):
    """The deb822 stanzas of ENTRIES moved from codename HERE to THERE: one
    a repository, components and key, its suites in order."""
    stanzas = {}
    for entry in entries:
        suite = moved_suite(entry.suite, here, there)
        if suite is None:
            continue
        key = (entry.uri, tuple(entry.components), entry.signed_by)
        if key not in stanzas:
            stanza = deb822.Deb822()
            stanza["Types"] = "deb"
            stanza["URIs"] = entry.uri
            stanza["Suites"] = suite
            stanza["Components"] = " ".join(entry.components)
            if entry.signed_by:
                stanza["Signed-By"] = entry.signed_by
            stanzas[key] = stanza
        elif suite not in stanzas[key]["Suites"].split():
            stanzas[key]["Suites"] += " " + suite
    return list(stanzas.values())


def root_sources(entries, here, there):
    """sources_for(ENTRIES, HERE, THERE), which must hold THERE's main
    archive (its suite THERE itself), for mmdebstrap to find its packages."""
    if not entries:
        raise LookupError("apt has read none of its sources yet: run apt-get update")
    stanzas = sources_for(entries, here, there)
    if not any(there in stanza["Suites"].split() for stanza in stanzas):
        raise LookupError(f"apt's sources name no main archive of {here} (a suite {here}) to follow")
    return stanzas


def keyrings(text):
    """The keyring files the Signed-By fields of deb822 sources TEXT name
    by path (a key block or a fingerprint is none)."""
    found = []
    for stanza in deb822.Deb822.iter_paragraphs(text.splitlines()):
        value = stanza.get("Signed-By", "").strip()
        if "\n" in value:
            continue
        for word in value.replace(",", " ").split():
            if word.startswith("/") and word not in found:
                found.append(word)
    return found


def packages(text):
    """The packages beyond a minimal root's that its apt needs to read the
    deb822 sources TEXT: the certificates of https."""
    uris = " ".join(stanza.get("URIs", "") for stanza in
                    deb822.Deb822.iter_paragraphs(text.splitlines())).split()
    return ["ca-certificates"] if any(uri.startswith("https:") for uri in uris) else []


def apt_entries():
    listing = subprocess.run(["apt-get", "indextargets"], check=True,
                             capture_output=True, text=True).stdout
    entries = index_entries(listing)
    for entry in entries:
        entry.signed_by = signed_by(entry.place)
    return entries


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("for").add_argument("codename")
    for command in ("keyrings", "packages"):
        sub.add_parser(command).add_argument("file")
    args = parser.parse_args(argv)
    if args.command in ("keyrings", "packages"):
        read = keyrings if args.command == "keyrings" else packages
        for line in read(Path(args.file).read_text(encoding="utf-8")):
            print(line)
        return 0
    try:
        stanzas = root_sources(apt_entries(), targets.this_debian(codename=True), args.codename)
    except LookupError as problem:
        print(problem, file=sys.stderr)
        return 1
    print("\n".join(str(stanza) for stanza in stanzas), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
