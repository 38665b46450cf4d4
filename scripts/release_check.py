#!/usr/bin/env python3
"""What a real release must not carry, found before anything is built.

A placeholder is any value holding the word PLACEHOLDER, in any case
(so a host name may spell it in small letters): the README's key
fingerprint, the project's URL (HOMEPAGE_URL in CMakeLists.txt) and the
packages' maintainer (SIXTEEN_MAINTAINER, default in
cmake/deb-and-rpm.cmake) until they are given. Each value a release
ships is checked, whatever overrides it elsewhere: the home page is in
the packages though SIXTEEN_REPOSITORY_URL says where dist/ is served,
and that URL is checked too.

    release_check.py check VERSION [--required] [--key FINGERPRINT]...
        every problem a real release refuses: with --required each on a
        line of its own and status 1; without, one line naming them all
        and status 0
    release_check.py maintainer  who answers for the packages
"""

import argparse
import os
import re
import sys

# The module beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import targets  # noqa: E402
from changelog import entries as changelog_entries, has_entry, says_something  # noqa: E402,F401

MARK = "placeholder"
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def is_placeholder(value):
    return MARK in value.lower()


def homepage_url(cmakelists):
    return targets.parse_project(cmakelists, required=("homepage",))["homepage"]


def default_maintainer(deb_and_rpm):
    found = re.search(r'^set\(SIXTEEN_MAINTAINER\s+"([^"]*)"', deb_and_rpm, re.M)
    if not found:
        raise ValueError("cmake/deb-and-rpm.cmake: no default SIXTEEN_MAINTAINER")
    return found.group(1)


def readme_fingerprints(readme):
    """The lines of the first indented block after the README paragraph that
    gives the key's fingerprint."""
    lines = readme.splitlines()
    paragraph = ""
    for i, line in enumerate(lines):
        paragraph = f"{paragraph} {line}" if line.strip() else ""
        if "fingerprint" in paragraph.lower() and line.rstrip().endswith("is:"):
            block = []
            for after in lines[i + 1:]:
                if after.startswith("    "):
                    block.append(after.strip())
                elif block or after.strip():
                    break
            return block
    return []


def normal_fingerprint(text):
    """40 hexadecimal digits, in capitals, from gpg's spaced form or not."""
    digits = re.sub(r"\s", "", text).upper()
    return digits if re.fullmatch(r"[0-9A-F]{40}", digits) else None


def urls(env, homepage):
    """[(what, URL)]: each URL a release ships, by the name it is given."""
    found = [("the project's URL (HOMEPAGE_URL in project())", homepage)]
    if env.get("SIXTEEN_REPOSITORY_URL"):
        found.append(("SIXTEEN_REPOSITORY_URL, where dist/ is served,", env["SIXTEEN_REPOSITORY_URL"]))
    return found


def problems(version, changelog, readme, urls, maintainer, keys):
    found = []
    block = readme_fingerprints(readme)
    if not block:
        found.append("README.md shows no key fingerprint")
    published = set()
    for line in block:
        if is_placeholder(line):
            found.append(f"README.md's key fingerprint is a placeholder: {line}")
        elif normal_fingerprint(line):
            published.add(normal_fingerprint(line))
        else:
            found.append(f"README.md's key fingerprint is none: {line}")
    for key in keys:
        if published and normal_fingerprint(key) not in published:
            found.append(f"README.md's key fingerprint is not the signing key's, {key}")
    for what, url in urls:
        if is_placeholder(url):
            found.append(f"{what} is a placeholder: {url}")
    if is_placeholder(maintainer):
        found.append(f"the maintainer is a placeholder: {maintainer} (set SIXTEEN_MAINTAINER)")
    entries = changelog_entries(changelog)
    for name, _, body in entries:
        if name.lower() == "unreleased" and says_something(body):
            found.append("CHANGELOG.md has entries under [Unreleased]: make them the version's")
    if not has_entry(version, changelog):
        found.append(f"CHANGELOG.md has no entry for {version}")
    # Debian's changelog wants each entry later than the one before it, and
    # an entry states its day alone.
    dated = [(name, date) for name, date, _ in entries if date]
    for (newer, newer_date), (older, older_date) in zip(dated, dated[1:]):
        if newer_date <= older_date:
            found.append(f"CHANGELOG.md dates {newer} {newer_date}, not after {older}'s {older_date}")
    return found


def read(path):
    with open(os.path.join(TOP, path), encoding="utf-8") as f:
        return f.read()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    check = sub.add_parser("check")
    check.add_argument("version")
    check.add_argument("--required", action="store_true")
    check.add_argument("--key", action="append", default=[])
    sub.add_parser("maintainer")
    args = parser.parse_args(argv)

    maintainer = os.environ.get("SIXTEEN_MAINTAINER") or default_maintainer(
        read("cmake/deb-and-rpm.cmake"))
    if args.command == "maintainer":
        print(maintainer)
        return 0
    found = problems(args.version, read("CHANGELOG.md"), read("README.md"),
                     urls(os.environ, homepage_url(read("CMakeLists.txt"))), maintainer, args.key)
    if not found:
        return 0
    if args.required:
        for problem in found:
            print(f"release: {problem}", file=sys.stderr)
        print("SIXTEEN_REQUIRE_SIGNATURE=1: a real release has none of these", file=sys.stderr)
        return 1
    print("note: a real release would refuse: " + "; ".join(found))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
