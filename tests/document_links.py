"""Every link between the project's documents leads somewhere: the file
exists, and an anchor (#size-and-start-up) is one of its headings, named
as GitHub names a heading's anchor. Links to other sites are not followed.

    document_links.py FILE...
"""

import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"#{1,6}\s+(.+?)\s*#*\s*$")


def anchor(heading):
    """GitHub's anchor of a heading: lower case, punctuation but - and _
    dropped, each space a dash."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(text):
    found = set()
    fenced = False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        match = None if fenced else HEADING.match(line)
        if match:
            found.add(anchor(match.group(1)))
    return found


def broken_links(path, read):
    """(link, why) for each link of the file at path that leads nowhere;
    read(path) gives a file's text, or None where there is none."""
    broken = []
    for match in LINK.finditer(read(path)):
        link = match.group(1)
        if re.match(r"[a-z][a-z0-9+.-]*:", link):
            continue
        name, _, fragment = link.partition("#")
        target = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        text = read(target)
        if text is None:
            broken.append((link, "no such file"))
        elif fragment and fragment not in anchors(text):
            broken.append((link, "no heading of that anchor in " + target))
    return broken


def read_file(path):
    if os.path.isdir(path):
        return ""
    try:
        with open(path, encoding="utf-8") as file:
            return file.read()
    except FileNotFoundError:
        return None


def main(argv):
    if len(argv) < 2:
        print("usage: %s FILE..." % argv[0], file=sys.stderr)
        return 2
    failed = False
    for path in argv[1:]:
        if read_file(path) is None:
            print("FAIL: %s: no such file" % path)
            failed = True
            continue
        broken = broken_links(path, read_file)
        for link, why in broken:
            print("FAIL: %s: %s: %s" % (path, link, why))
        failed = failed or bool(broken)
        if not broken:
            count = len(LINK.findall(read_file(path)))
            print("ok: %s: %d links" % (path, count))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
