#!/usr/bin/python3
"""What the link put into the program, read from the real build's map,
against what an install of the build carries; the notices are read back
as a reader would, not made again.

    linked_code.py MAP BUILD_DIR CMAKE NOTICES

installs the build into a new prefix and fails where a file linked in
is covered by no line of scripts/linked-code-notices.table; where the
prefix's NOTICES (a path under the prefix) has no part for a package
linked in, or a part for one that is not; where a part lacks a paragraph
of its package's copyright file that covers a source linked in (the
last that matches it), or the text of a licence that paragraph names,
or holds a Files paragraph that covers nothing linked in, or one not as
the package's file writes it; where a part of a file that is not
machine-readable is not the whole file; where NOTICES points to a
licence text it does not carry; or where the map names nothing from
outside the build. Where the build makes a .deb and an .rpm, their
copyright file, License and Built-Using must say what the notices say of
the packages linked in (tests/deb_copyright.py). Prints a line for each
check; the status is 1 if one fails.
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from debian import copyright, deb822

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "scripts"))
sys.path.insert(0, str(here))
import deb_copyright  # noqa: E402
import notices as made  # noqa: E402
import stopping  # noqa: E402

HEADING = re.compile(r"^=+\n(.+)\n=+\n", re.M)


def parts_of(text):
    """The notices' parts: (heading, body) under lines of "=", each body
    as the part holds it, without the empty line after its heading and
    the line end before the next."""
    pieces = HEADING.split(text)
    bodies = [b[1:] if b.startswith("\n") else b for b in pieces[2::2]]
    bodies = [b[:-1] if b.endswith("\n\n") else b for b in bodies[:-1]] + bodies[-1:]
    return list(zip(pieces[1::2], bodies))


def paragraphs_of(text):
    """A part's paragraphs, verbatim, and as python3-debian reads them."""
    raw = made.raw_paragraphs(text)
    return [(r, deb822.Deb822(r)) for r in raw]


def licence_text_in(paragraphs, name):
    """Whether a part gives the licence NAME a text of its own: inline in
    a paragraph whose licence is just NAME, or in a License paragraph."""
    for _, p in paragraphs:
        value = p.get("License", "")
        first, _, rest = value.partition("\n")
        if first.strip() == name and rest.strip() and "/usr/share/common-licenses" not in rest:
            return True
    return False


class Check:
    def __init__(self):
        self.failed = False

    def ok(self, what):
        print(f"ok: {what}")

    def fail(self, what, items=()):
        print(f"FAIL: {what}" + "".join(f"\n  {i}" for i in items))
        self.failed = True


def table_whole():
    """The notices that the table carries whole (scripts/linked-code-notices.table)."""
    return made.carried_whole(made.read_table(made.TABLE.read_text(encoding="utf-8")))


def check_notices(check, linked, text, notices_name, read, exists, carried=None):
    """The install's notices against the files linked in; CARRIED, the
    notices carried whole (the table's, by default)."""
    carried = table_whole() if carried is None else carried
    parts = parts_of(text)
    wanted = {}        # heading: (package, {source: [file...]}) of each part that a file needs
    notice_of = {}     # heading: its notice
    for item in linked:
        if item.notice == "own":
            check.ok(f"{item.file}: the program's own")
        elif item.notice == "-":
            check.ok(f"{item.why} owes no notice: {item.file}")
        elif item.notice == "?":
            package = f" (package {item.package})" if item.package != "-" else ""
            check.fail(f"{item.file}{package} went into the program, and no line of {made.TABLE} covers it")
        else:
            name = item.package.split(":", 1)[0]
            heading = next((h for h, _ in parts
                            if h.startswith(item.notice + " ") and f"(Debian {name}" in h), None)
            if heading is None:
                check.fail(f"{item.file} is {item.notice}'s ({item.package}), "
                           f"whose notice is not in the install's {notices_name}")
                continue
            sources = wanted.setdefault(heading, (name, {}))[1]
            notice_of[heading] = item.notice
            for source in item.sources or [""]:
                sources.setdefault(source, []).append(item.file)

    expected = set()   # (heading, verbatim paragraph) that a source linked in needs
    carried_whole = set()
    for heading, body in parts:
        if heading not in wanted:
            continue
        name, sources = wanted[heading]
        path = f"/usr/share/doc/{name}/copyright"
        whole = read(path) if exists(path) else ""
        # A part the table carries whole (glibc's) is its file whole,
        # machine-readable (Debian 13's) or not.
        if notice_of[heading] in carried:
            carried_whole.add(heading)
            if body == whole:
                check.ok(f"{heading}: {path} whole")
            else:
                check.fail(f"the part {heading!r} of {notices_name} is not {path} whole")
            continue
        try:
            package_file = copyright.Copyright(whole.splitlines(keepends=True), strict=False)
        except copyright.Error:
            if body == whole:
                check.ok(f"{heading}: {path} whole, which is not machine-readable")
            else:
                check.fail(f"{path} is not machine-readable, and the part {heading!r} "
                           f"of {notices_name} is not that file whole")
            continue
        raw = made.raw_paragraphs(whole)
        verbatim = dict(zip(map(id, package_file.all_paragraphs()), raw))
        paragraphs = paragraphs_of(body)
        held = {r for r, _ in paragraphs}
        for source, files in sources.items():
            p = package_file.find_files_paragraph(source) if source else None
            if p is None:
                check.fail(f"{', '.join(files)}: no paragraph of {path} covers {source or 'it: no source is named'}")
                continue
            expected.add((heading, verbatim[id(p)]))
            missing = [] if verbatim[id(p)] in held else [f"Files: {' '.join(p.files)}"]
            missing += [f"License: {n}" for n in made.licence_names(p.license.synopsis)
                        if not licence_text_in(paragraphs, n)]
            if missing:
                check.fail(f"{', '.join(files)}: {notices_name} lacks what of {path} covers {source}:", missing)
            else:
                check.ok(f"{heading.split()[0]}'s notice covers {', '.join(files)} ({source})")
        # Every Files paragraph of the part is the package's, as written.
        foreign = [r.split("\n", 1)[0] for r, p in paragraphs if "Files" in p and r not in raw]
        if foreign:
            check.fail(f"{notices_name}'s part {heading!r} holds paragraphs that {path} does not write so:",
                       foreign)

    # No part, and no paragraph, for code that is not in the program.
    extra_parts = [h for h, _ in parts if "(Debian " in h and h not in wanted]
    if extra_parts:
        check.fail(f"{notices_name} has parts for packages nothing linked in comes from:", extra_parts)
    extra = [f"{r.split(chr(10), 1)[0]} (in {h})" for h, b in parts if h in wanted and h not in carried_whole
             for r, p in paragraphs_of(b) if "Files" in p and (h, r) not in expected]
    if extra:
        check.fail(f"{notices_name} carries paragraphs that cover no file linked in:", extra)
    elif expected:
        check.ok(f"every Files paragraph of {notices_name} covers a file linked in")

    # A licence the notices name by a file of this system goes with them.
    for path in dict.fromkeys(made.COMMON_LICENSES.findall(text)):
        body = read(path) if exists(path) else ""
        if not body:
            check.fail(f"{notices_name} names {path}, which is not here to compare")
        elif body in text:
            check.ok(f"{notices_name} carries {path}, which it names")
        else:
            check.fail(f"{notices_name} names {path} and does not carry its text")


def cpack_values(text):
    """The values CPackConfig.cmake sets, as strings."""
    found = {}
    for m in re.finditer(r'^set\((CPACK_\w+) "((?:[^"\\]|\\.)*)"\)', text, re.M | re.S):
        found[m.group(1)] = re.sub(r"\\(.)", r"\1", m.group(2))
    return found


def check_packages(check, linked, text, build, cmake, tmp, source):
    """The .deb's copyright file, License and Built-Using of this build."""
    config = Path(build, "CPackConfig.cmake")
    values = cpack_values(config.read_text(encoding="utf-8")) if config.exists() else {}
    if "CPACK_RPM_PACKAGE_LICENSE" not in values:
        check.ok("this build makes no .deb or .rpm")
        return
    arch = values.get("CPACK_DEBIAN_PACKAGE_ARCHITECTURE") or subprocess.run(
        ["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    prefix = Path(tmp, "packages")
    for component in ("program", "deb"):
        subprocess.run([cmake, "--install", build, "--prefix", str(prefix), "--component", component],
                       check=True, stdout=subprocess.DEVNULL)
    files = ["usr/" + str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file()]
    copyright_file = prefix / "share/doc/sixteen/copyright"
    built_using = re.search(r"^Built-Using: (.*)$", values.get("CPACK_DEBIAN_PACKAGE_PRIORITY", ""), re.M)
    own = Path(build, "CMakeCache.txt").read_text(encoding="utf-8")
    licence = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", own, re.M).group(1) + "/LICENSE"
    try:
        found = deb_copyright.problems(copyright_file.read_text(encoding="utf-8"),
                                       Path(licence).read_text(encoding="utf-8"), files,
                                       values["CPACK_RPM_PACKAGE_LICENSE"],
                                       built_using.group(1) if built_using else "", text or None,
                                       lambda package: source(package, arch))
    except (copyright.Error, Warning) as error:
        found = [f"{copyright_file.name} is not a machine-readable copyright file: {error}"]
    # The packages the notices' headings name are those the map names.
    said = deb_copyright.notices_parts(text)[2]
    wanted = list(dict.fromkeys(i.package.split(":", 1)[0] for i in linked
                                if i.notice not in ("own", "-", "?")))
    if said != wanted:
        found.append(f"the notices' parts are of {said}, the map's packages {wanted}")
    if found:
        check.fail("the .deb's copyright file, the rpm's License or Built-Using:", found)
    else:
        check.ok("the .deb's copyright file, the rpm's License and Built-Using say what was linked in")


def main(argv):
    if len(argv) != 5:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    map_path, build, cmake, notices_name = argv[1:]
    check = Check()
    if not os.path.isfile(map_path) or os.path.getsize(map_path) == 0:
        check.fail(f"no link map at {map_path}")
        return 1
    with open(map_path, encoding="utf-8", errors="surrogateescape") as f:
        map_text = f.read()
    linked = made.classify(made.linked_files(map_text, build), build,
                           made.read_table(made.TABLE.read_text(encoding="utf-8")))
    # A link always takes start files from its toolchain: a map that names
    # only the program's own objects was misread.
    if all(i.notice == "own" for i in linked):
        check.fail(f"{map_path} names no file from outside the build, not even a start file")
        return 1
    system = made.System()
    stopping.handle()
    with tempfile.TemporaryDirectory() as tmp:
        print(f"installing into a new prefix, to read its {notices_name} ...")
        subprocess.run([cmake, "--install", build, "--prefix", os.path.join(tmp, "prefix")],
                       check=True, stdout=subprocess.DEVNULL)
        installed = Path(tmp, "prefix", notices_name)
        # Read as text, whatever its line ends.
        text = installed.read_bytes().decode("utf-8", "surrogateescape").replace("\r", "") \
            if installed.exists() else ""
        check_notices(check, linked, text, notices_name, system.read, system.exists)
        check_packages(check, linked, text, build, cmake, tmp, deb_copyright.source_of)
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
