"""Every version of sixteen that the documents state is the project's own.

A version appears in them in several forms, each with a pattern below:
the name of a release file or its folder (sixteen-1.0.0-linux-x86_64.tar.gz,
sixteen_1.0.0-1_amd64.deb, sixteen-1.0.0-1.x86_64.rpm,
sixteen-1.0.0-windows-x64.msi, sixteen-1.0.0.cdx.json,
sixteen-release-1.0.0-1.noarch.rpm), the image's name (sixteen:1.0.0,
REGISTRY/sixteen:1.0.0), the reference inside the image's layout
(oci-archive:sixteen-1.0.0-oci.tar:1.0.0) and a release's folder
(releases/1.0.0/). A version is
dotted numbers: the manual page (sixteen.1) and placeholders (VERSION) are
none, nor is another project's version (musl@1.2.3, CMake 3.25).

Each form must occur in the files given at least once, so that a pattern
the documents no longer match cannot pass on any version.

    release_names.py VERSION FILE...           check
    release_names.py --rename VERSION FILE...  state VERSION in every form,
                                               in place, where another was
"""

import re
import sys

NUMBERS = r"[0-9]+(?:\.[0-9]+)+"

FORMS = (
    ("release file or folder", r"\bsixteen(?:-[a-z]+)*[-_](" + NUMBERS + ")"),
    ("image name", r"\bsixteen:(" + NUMBERS + ")"),
    ("image layout reference", r"\boci-archive:[^\s:`]+:(" + NUMBERS + ")"),
    ("release folder", r"\breleases/(" + NUMBERS + ")/"),
)


def versions(text):
    """(form, line number, version) for each version that text states."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        for form, pattern in FORMS:
            for match in re.finditer(pattern, line):
                found.append((form, number, match.group(1)))
    return found


def renamed(text, version):
    """TEXT with each version it states, in every form, made VERSION."""
    spans = {match.span(1) for _, pattern in FORMS for match in re.finditer(pattern, text)}
    for start, end in sorted(spans, reverse=True):
        text = text[:start] + version + text[end:]
    return text


def rename(version, paths):
    for path in paths:
        with open(path, encoding="utf-8") as file:
            text = file.read()
        changed = sum(1 for entry in versions(text) if entry[2] != version)
        if changed:
            with open(path, "w", encoding="utf-8") as file:
                file.write(renamed(text, version))
        print("%s: %d versions made %s" % (path, changed, version))
    return 0


def wrong_versions(version, found):
    return [entry for entry in found if entry[2] != version]


def missing_forms(found):
    seen = {form for form, _, _ in found}
    return [form for form, _ in FORMS if form not in seen]


def main(argv):
    if len(argv) >= 4 and argv[1] == "--rename":
        return rename(argv[2], argv[3:])
    if len(argv) < 3 or argv[1].startswith("-"):
        print("usage: %s [--rename] VERSION FILE..." % argv[0], file=sys.stderr)
        return 2
    version, paths = argv[1], argv[2:]
    failed = False
    everything = []
    for path in paths:
        with open(path, encoding="utf-8") as file:
            found = versions(file.read())
        everything += found
        wrong = wrong_versions(version, found)
        if wrong:
            failed = True
            print("FAIL: %s states another version than %s:" % (path, version))
            for form, number, stated in wrong:
                print("  line %d: %s %s" % (number, form, stated))
        else:
            print("ok: %s: %d versions, all %s" % (path, len(found), version))
    for form in missing_forms(everything):
        failed = True
        print("FAIL: no %s in %s: its pattern would pass on any version"
              % (form, " ".join(paths)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
