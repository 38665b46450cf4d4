#!/usr/bin/env python3
"""Raises the project to a new version, in the tree it is run from: sets it
in project(), makes CHANGELOG.md's [Unreleased] its entry dated DATE
under a new, empty [Unreleased], and states it in the documents (README,
CONTRIBUTING, docs/design.md) by tests/release_names.py's patterns.

    new-version.py VERSION [--date YYYY-MM-DD|+N] [--change TEXT]

DATE is today's (UTC) unless given; +N is N days after the newest entry.
--change adds TEXT to [Unreleased] as a line of its own first, for a
change that was not listed as it landed.

It changes nothing where VERSION is not MAJOR.MINOR.PATCH that every
channel holds (scripts/versions.py), not above the last release's, or
where DATE is not after the last entry's, or where
[Unreleased] lists no change (one version a day: an entry
states its day alone, and Debian's changelog wants each later than the
last). Run again with the same VERSION and DATE it changes nothing.
"""
import argparse
import datetime
import re
import sys
from pathlib import Path

# The modules beside it, and the tests' release_names, leaving no compiled copy.
sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(HERE.parent / "tests"))
import changelog  # noqa: E402
import release_names  # noqa: E402
import versions  # noqa: E402

DOCUMENTS = ("README.md", "CONTRIBUTING.md", "docs/design.md")
PROJECT_VERSION = re.compile(r"(project\(\s*sixteen\s+VERSION\s+)(\S+)")
UNRELEASED = "## [Unreleased]"


class Refused(Exception):
    """Nothing is changed: why, in one line."""


def say(line):
    print(line, flush=True)


def set_project_version(text, version):
    """CMakeLists.txt's TEXT with project()'s version VERSION."""
    if len(PROJECT_VERSION.findall(text)) != 1:
        raise Refused("CMakeLists.txt: no one 'project(sixteen VERSION ...)' to set")
    return PROJECT_VERSION.sub(lambda m: m.group(1) + version, text)


def dated_changelog(text, version, date):
    """CHANGELOG.md's TEXT with [Unreleased] made VERSION's entry of DATE,
    a new, empty [Unreleased] above it."""
    if text.count(UNRELEASED + "\n") != 1:
        raise Refused("CHANGELOG.md: no one '## [Unreleased]' heading")
    unreleased = next((body for name, day, body in changelog.entries(text) if name == "Unreleased"), "")
    if not changelog.says_something(unreleased):
        raise Refused("CHANGELOG.md: [Unreleased] lists no change for the new version's entry")
    heading = f"## [{version}] - {date}"
    return text.replace(UNRELEASED + "\n", f"{UNRELEASED}\n\n{heading}\n", 1)


def with_change(text, change):
    """CHANGELOG.md's TEXT with CHANGE the first line of [Unreleased]'s
    "### Changed", which it starts where there is none."""
    if text.count(UNRELEASED + "\n") != 1:
        raise Refused("CHANGELOG.md: no one '## [Unreleased]' heading")
    head, rest = text.split(UNRELEASED + "\n", 1)
    end = re.search(r"^## \[", rest, re.M)
    body, after = (rest[:end.start()], rest[end.start():]) if end else (rest, "")
    if re.search(r"^### Changed\n", body, re.M):
        body = re.sub(r"^### Changed\n\n?", f"### Changed\n\n- {change}\n", body, count=1, flags=re.M)
    else:
        body = f"\n### Changed\n\n- {change}\n" + body
    return head + UNRELEASED + "\n" + body + after


def resolved_date(date, text):
    """DATE, or +N: N days after the newest dated entry of TEXT."""
    if not date.startswith("+"):
        return date
    dated = [day for _, day, _ in changelog.entries(text) if day]
    if not dated or not date[1:].isdigit():
        raise Refused(f"{date}: +N needs a number and a dated entry to count from")
    return (datetime.date.fromisoformat(max(dated)) + datetime.timedelta(days=int(date[1:]))).isoformat()


def check(version, date, current, text):
    """Refused unless VERSION of DATE may follow CURRENT (project()'s) and
    the dated entries of CHANGELOG.md's TEXT."""
    try:
        wanted = versions.key(version)
    except versions.Refused as refused:
        raise Refused(str(refused))
    try:
        datetime.date.fromisoformat(date)
    except ValueError:
        raise Refused(f"{date}: not a date, YYYY-MM-DD")
    dated = [(name, day) for name, day, _ in changelog.entries(text) if day]
    last = max([current] + [name for name, _ in dated if versions.VERSION.fullmatch(name)],
               key=versions.key)
    if wanted <= versions.key(last):
        raise Refused(f"{version} is not above {last}, the last release's version")
    if dated and date <= dated[0][1]:
        raise Refused(f"{date} is not after {dated[0][1]}, the date of {dated[0][0]}'s entry")


def already(version, date, top):
    """Whether the tree holds VERSION of DATE already, as this made it."""
    project = PROJECT_VERSION.search((top / "CMakeLists.txt").read_text(encoding="utf-8"))
    text = (top / "CHANGELOG.md").read_text(encoding="utf-8")
    dated = [(name, day) for name, day, _ in changelog.entries(text) if day]
    return bool(project) and project.group(2) == version and dated[:1] == [(version, date)]


def raise_version(version, date, top, change=None):
    cmake = top / "CMakeLists.txt"
    log = top / "CHANGELOG.md"
    cmake_text = cmake.read_text(encoding="utf-8")
    log_text = log.read_text(encoding="utf-8")
    found = PROJECT_VERSION.search(cmake_text)
    if not found:
        raise Refused("CMakeLists.txt: no 'project(sixteen VERSION ...)' to read")
    date = resolved_date(date, log_text)
    if already(version, date, top):
        say(f"new-version: the tree is at {version} of {date} already")
    else:
        check(version, date, found.group(2), log_text)
        new_cmake = set_project_version(cmake_text, version)
        new_log = dated_changelog(with_change(log_text, change) if change else log_text, version, date)
        cmake.write_text(new_cmake, encoding="utf-8")
        say(f"new-version: CMakeLists.txt: project() at {version}, was {found.group(2)}")
        log.write_text(new_log, encoding="utf-8")
        say(f"new-version: CHANGELOG.md: [Unreleased] made [{version}] - {date}")
    release_names.rename(version, [str(top / d) for d in DOCUMENTS])


def main(argv=None):
    parser = argparse.ArgumentParser(description="Raises the project to a new version.")
    parser.add_argument("version")
    parser.add_argument("--date", default=datetime.datetime.now(datetime.timezone.utc).date().isoformat(),
                        help="the entry's date, YYYY-MM-DD, or +N: N days after the newest entry "
                        "(default: today, UTC)")
    parser.add_argument("--change", help="a line to add to [Unreleased] first")
    args = parser.parse_args(argv)
    try:
        raise_version(args.version, args.date, HERE.parent, args.change)
    except Refused as refused:
        print(f"new-version: {refused}; nothing changed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
