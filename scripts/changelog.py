#!/usr/bin/env python3
"""CHANGELOG.md's entries, read here alone: for the release's checks
(scripts/release_check.py) and the package checks (tests/deb-and-rpm.sh),
which compare the packages' changelogs with it.

    changelog.py versions VERSION   VERSION and every dated entry older
                                    than it, newest first, one a line
    changelog.py entry VERSION      that entry's text
    changelog.py date VERSION       that entry's date, YYYY-MM-DD

An entry is a "## [NAME] - YYYY-MM-DD" heading ("## [Unreleased]" has
no date) and the lines under it, up to the next entry or the link
definitions ("[NAME]: URL") at the end.
"""
import re
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
HEADING = re.compile(r"^## \[([^\]]+)\](?: - (\S+))?\s*$")


def entries(changelog):
    """[(name, date or None, body)], newest first, as CHANGELOG.md has them."""
    found = []
    current = None
    for line in changelog.splitlines():
        heading = HEADING.match(line)
        if heading:
            current = [heading.group(1), heading.group(2), []]
            found.append(current)
        elif re.match(r"^\[[^\]]*\]: ", line):
            current = None  # the link definitions at the end
        elif current is not None:
            current[2].append(line)
    return [(name, date, "\n".join(body)) for name, date, body in found]


def has_entry(version, changelog):
    """Whether CHANGELOG.md has a dated entry for VERSION, as a release needs."""
    return any(name == version and date for name, date, _ in entries(changelog))


def says_something(body):
    """Whether an entry lists a change: a line other than headings and blanks."""
    return any(line.strip() and not line.startswith("#") for line in body.splitlines())


def versions_from(version, changelog):
    """VERSION and the dated entries after it in the file, the older ones."""
    dated = [name for name, date, _ in entries(changelog) if date]
    return dated[dated.index(version):] if version in dated else []


def entry(version, changelog):
    """(date, body) of VERSION's dated entry, or None."""
    return next(((date, body) for name, date, body in entries(changelog) if name == version and date),
                None)


def main(argv, changelog=None):
    if len(argv) != 2 or argv[0] not in ("versions", "entry", "date"):
        sys.exit(__doc__.split("\n\n")[1])
    text = changelog if changelog is not None else (TOP / "CHANGELOG.md").read_text(encoding="utf-8")
    command, version = argv
    if command == "versions":
        found = versions_from(version, text)
        print("\n".join(found))
        return 0 if found else 1
    found = entry(version, text)
    if found is None:
        print(f"changelog.py: CHANGELOG.md has no dated entry for {version}", file=sys.stderr)
        return 1
    print(found[0] if command == "date" else found[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
