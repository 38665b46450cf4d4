#!/usr/bin/python3
"""The notices a program owes for the code the toolchain linked into it,
in one pass from its link's map (GNU ld's or lld's): every object the
linker loaded and every archive member it took is looked up in
linked-code-notices.table, beside this file; each package that owes a
notice gives the paragraphs of its machine-readable copyright file that
cover the sources linked in (the last Files paragraph that matches each,
read with python3-debian), verbatim, with the texts of the licences they
name; glibc's file, which is not machine-readable, is carried whole.

    notices.py MAP BUILD_DIR NOTICES FACTS --licence NAME --program PATH --source-archive NAME

writes NOTICES (THIRD-PARTY-NOTICES; removed where nothing is owed) and
FACTS, a CMake script that sets what the build takes from them: the .deb
copyright file's holders, licences and licence paragraphs, the rpm's
License, Built-Using, BUILDINFO's linked lines, and what the install
will lack and why. NAME is the program's own licence, PATH the program
as the install holds it, and the source archive is where a static glibc
program's users find how to relink it.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

from debian import copyright, deb822

TABLE = Path(__file__).resolve().with_name("linked-code-notices.table")
COMMON_LICENSES = re.compile(r"/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+-]")
BAR = "=" * 72
LGPL = "/usr/share/common-licenses/LGPL-2.1"


# The link map.

LLD_HEADER = re.compile(r"^ *VMA +LMA +Size +Align +Out +In +Symbol")
GNU_MEMBERS_END = re.compile(
    r"^(Discarded input sections|Memory Configuration|Merging program properties|Allocating common symbols)")


def map_inputs(text):
    """The files that went into the link, as its map names them: in GNU
    ld's, each "Archive member included" as ARCHIVE(MEMBER) and the
    objects of its LOAD lines (a LOAD of an archive says only that it was
    searched); in lld's, the file or member of every input section kept."""
    lines = text.splitlines()
    found = set()
    if lines and LLD_HEADER.match(lines[0]):
        for line in lines[1:]:
            m = re.search(r"[^ ]+:\(", line)
            if m and m.group(0)[:-2] != "<internal>":
                found.add(m.group(0)[:-2])
        return found
    members = False
    for line in lines:
        if line.startswith("Archive member included"):
            members = True
            continue
        if GNU_MEMBERS_END.match(line):
            members = False
        words = line.split()
        if members and line[:1] not in ("", " ", "\t") and words[0].endswith(")"):
            found.add(words[0])
        if line.startswith("LOAD ") and len(words) > 1 and "/" in words[1] and not words[1].endswith(".a"):
            found.add(words[1])
    return found


def resolve(name, build):
    """A map's name of a file, with its path absolute (a relative one is
    the build's: the linker runs there) and resolved, so that the table
    and dpkg see one path per file: ARCHIVE(MEMBER) keeps its member."""
    member = ""
    m = re.fullmatch(r"(.+)(\([^(]*\))", name)
    if m:
        name, member = m.groups()
    return os.path.realpath(os.path.join(build, name)) + member


def linked_files(map_text, build):
    """Every file the map names, resolved, once each and sorted."""
    return sorted({resolve(name, build) for name in map_inputs(map_text)})


# The table.

# The sources of a notice carried whole: its package's copyright file.
WHOLE = "(whole)"


@dataclass
class Rule:
    pattern: str
    notice: str     # "-" where none is owed
    package: str    # where the notice is "-": why none is owed
    sources: list
    whole: bool = False  # the package's copyright file is the notice, whole


def read_table(text):
    """The table's lines: PATTERN NOTICE PACKAGE SOURCE..., or PATTERN - WHY."""
    rules = []
    for line in text.splitlines():
        words = line.split(None, 3)
        if not words or words[0].startswith("#"):
            continue
        if len(words) < 3:
            raise ValueError(f"the table's line {line!r} has no notice and package")
        pattern, notice = words[:2]
        rest = line.split(None, 2)[2].strip()
        if notice == "-":
            rules.append(Rule(pattern, notice, rest, []))
            continue
        sources = words[3].split() if len(words) > 3 else []
        if WHOLE in sources and sources != [WHOLE]:
            raise ValueError(f"the table's line {line!r} names sources beside {WHOLE}")
        rules.append(Rule(pattern, notice, words[2], [] if sources == [WHOLE] else sources,
                          sources == [WHOLE]))
    whole = {r.notice for r in rules if r.whole}
    mixed = sorted({r.notice for r in rules if r.notice in whole and not r.whole})
    if mixed:
        raise ValueError(f"the table carries {', '.join(mixed)} whole on some lines and not on others")
    return rules


def carried_whole(rules):
    """The notices that are their package's copyright file, whole."""
    return {r.notice for r in rules if r.whole}


@dataclass
class Linked:
    """A file the link took: the program's own ("own"), one that owes no
    notice ("-", with why), one that owes NOTICE from PACKAGE for its
    SOURCES, or one no line of the table covers ("?")."""
    file: str
    notice: str
    package: str = "-"
    sources: list = field(default_factory=list)
    why: str = ""


def dpkg_owner(path):
    """The package dpkg says holds PATH (an archive, for its members), or ""."""
    try:
        out = subprocess.run(["dpkg", "-S", path], capture_output=True, text=True).stdout
    except FileNotFoundError:
        return ""
    first = out.split("\n", 1)[0]
    return first.split(": ", 1)[0] if ": " in first else ""


def classify(files, build, rules, owner=dpkg_owner):
    """Each file, looked up in the table: the first line that matches wins."""
    build = os.path.realpath(build) + "/"
    owners = {}

    def owned(file):
        archive = file.split("(", 1)[0]
        if archive not in owners:
            owners[archive] = owner(archive)
        return owners[archive]
    out = []
    for file in files:
        if file.startswith(build):
            out.append(Linked(file, "own"))
            continue
        rule = next((r for r in rules if fnmatch.fnmatchcase(file, r.pattern)), None)
        if rule is None:
            out.append(Linked(file, "?", owned(file) or "-"))
        elif rule.notice == "-":
            out.append(Linked(file, "-", why=rule.package))
        else:
            out.append(Linked(file, rule.notice, owned(file) or rule.package, list(rule.sources)))
    return out


# A package's copyright file.

class NotMachineReadable(Exception):
    pass


class Uncovered(Exception):
    pass


def raw_paragraphs(text):
    """The paragraphs of a deb822 file as written, each without its
    trailing line end."""
    return [p for p in re.split(r"\n\n+", text.strip("\n")) if p]


def raw_field(paragraph, name):
    """A field of a verbatim paragraph, as written: its first line and
    its continuation lines, each with its line end."""
    out, on = "", False
    for line in paragraph.split("\n"):
        if line[:1] not in (" ", "\t"):
            on = line.startswith(name + ":")
        if on:
            out += line + "\n"
    return out


def licence_names(synopsis):
    """The licences a synopsis joins with "and" or "or"."""
    return [n for n in re.split(r"[ \t]+(?:and|or|AND|OR)[ \t]+", synopsis.strip()) if n]


@dataclass
class Selection:
    paragraphs: list   # the Files paragraphs that cover the sources, verbatim, in the file's order
    holders: list      # their Copyright lines, once each
    licences: list     # the licences they name, once each, in their order
    texts: dict        # each licence's paragraph: "License: NAME" and its text, verbatim
    inline: set        # the licences whose text is in a chosen paragraph already


class CopyrightFile:
    """A machine-readable copyright file read with python3-debian, its
    paragraphs also kept as written, for a notice to carry them verbatim."""

    def __init__(self, text):
        try:
            self.parsed = copyright.Copyright(text.splitlines(keepends=True), strict=False)
        except copyright.Error as error:
            raise NotMachineReadable(str(error).strip()) from error
        self.paragraphs = list(self.parsed.all_paragraphs())
        raw = raw_paragraphs(text)
        same = len(raw) == len(self.paragraphs) and all(
            dict(deb822.Deb822(r)) == dict(deb822.Deb822(p.dump())) for r, p in zip(raw, self.paragraphs))
        if not same:
            raise NotMachineReadable("its paragraphs cannot be kept as written")
        self.raw = dict(zip(map(id, self.paragraphs), raw))

    def select(self, sources):
        """What covers SOURCES: for each, the last Files paragraph that
        matches it; Uncovered where one has none, or where a licence
        they name has no text of its own in the file."""
        chosen = set()
        for source in sources:
            p = self.parsed.find_files_paragraph(source)
            if p is None:
                raise Uncovered(f"no paragraph covers {source}")
            chosen.add(id(p))
        texts, licences, order = {}, [], []
        for p in self.paragraphs[1:]:
            if p.license is None:
                continue
            raw = self.raw[id(p)]
            name = p.license.synopsis
            if id(p) not in chosen:
                # A licence paragraph of its own: its text, by name.
                if isinstance(p, copyright.LicenseParagraph) and p.license.text:
                    texts[name] = raw_field(raw, "License")
                continue
            order.append(p)
            if p.license.text:
                texts[name] = raw_field(raw, "License")
            licences += [n for n in licence_names(name) if n not in licences]
        for name in licences:
            if name not in texts:
                raise Uncovered(f"no text for the licence {name}")
            if "/usr/share/common-licenses" in texts[name]:
                raise Uncovered(f"the licence {name} is only a pointer to a file elsewhere")
        # Texts given in a chosen paragraph are there already.
        inline = {n for n in licences
                  if any(raw_field(self.raw[id(p)], "License") == texts[n] for p in order)}
        holders = []
        for p in order:
            for line in (p.copyright or "").splitlines():
                if line.strip() and line.strip() not in holders:
                    holders.append(line.strip())
        # Each text under the name it is cited by.
        named = {n: f"License: {n}\n{texts[n].partition(chr(10))[2]}".rstrip("\n") for n in licences}
        return Selection([self.raw[id(p)] for p in order], holders, licences, named, inline)


def notice_text(selection):
    """What a notice carries of a package: the chosen paragraphs, then the
    texts of the licences they name that none of them holds."""
    pieces = selection.paragraphs + [selection.texts[n] for n in selection.licences
                                     if n not in selection.inline]
    return "\n\n".join(pieces) + "\n"


def deb_text(text):
    """A text as a deb822 field's continuation lines: each line indented,
    an empty one (or one of white space alone, a form feed among it) a
    lone dot."""
    lines = text.rstrip("\n").split("\n")
    return "\n".join(" ." if not line.strip() else " " + line for line in lines)


def glibc_fields(copyright_text, lgpl_text):
    """What the .deb says of glibc, whose copyright file is not
    machine-readable: its copyright lines, and the LGPL that covers the
    library, with its text."""
    holders = []
    for line in copyright_text.splitlines():
        if "Copyright (C) " in line:
            holder = re.sub(r".*Copyright \(C\) +", "", line)
            if holder not in holders:
                holders.append(holder)
    return holders, ["LGPL-2.1+"], {"LGPL-2.1+": "License: LGPL-2.1+\n" + deb_text(lgpl_text)}


# SPDX's names.

def spdx(name):
    """SPDX's name for a licence that a copyright file spells as Debian does."""
    lower = name.lower()
    if lower in ("mit", "expat"):
        return "MIT"
    m = re.fullmatch(r"(bsd-[234]|zpl-2\.[01]|isc)(-clause)?", lower)
    if m:
        return m.group(1).upper() + ("-Clause" if m.group(2) else "")
    if lower == "apache-2.0":
        return "Apache-2.0"
    m = re.fullmatch(r"(l?gpl)-([0-9.]+)(\+?)", lower)
    if m:
        version = m.group(2) if "." in m.group(2) else m.group(2) + ".0"
        return f"{m.group(1).upper()}-{version}-{'or-later' if m.group(3) else 'only'}"
    raise ValueError(f"no SPDX name known for the licence {name}")


def expression(names):
    """An SPDX expression of licences that all apply: each once."""
    return " AND ".join(dict.fromkeys(spdx(n) for n in names))


# Debian's facts of a package.

def dpkg_fields(package, fields):
    """dpkg-query's FIELDS of an installed PACKAGE, or None."""
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=" + " ".join("${%s}" % f for f in fields), package],
                             capture_output=True, text=True)
    except FileNotFoundError:
        return None
    words = out.stdout.split(" ")
    if out.returncode != 0 or len(words) != len(fields) or not all(words):
        return None
    return words


def upstream(version):
    """The project's version in a Debian version: no epoch, no revision."""
    return re.sub(r"^[0-9]+:|-[^-]*$", "", version)


# The one pass.

@dataclass
class Part:
    notice: str
    package: str
    heading: str
    body: str
    holders: list
    licences: list
    texts: dict
    built_using: str = ""
    facts: str = "unknown unknown unknown unknown"


@dataclass
class Notices:
    text: str = ""                                  # THIRD-PARTY-NOTICES, or "" where nothing is owed
    parts: list = field(default_factory=list)
    unknown: list = field(default_factory=list)     # files linked in that no line of the table covers
    lacking: list = field(default_factory=list)     # what the install will lack, and why


class System:
    """What the pass reads of this machine: files and dpkg."""

    def read(self, path):
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
            return f.read()

    def exists(self, path):
        return os.path.exists(path)

    def owner(self, path):
        return dpkg_owner(path)

    def package(self, package, fields):
        return dpkg_fields(package, fields)


def make(map_text, build, program, source_archive, rules, system=System()):
    """Everything the notices give, from a link's map."""
    out = Notices()
    wanted, notices = {}, []
    for linked in classify(linked_files(map_text, build), build, rules, system.owner):
        if linked.notice == "?":
            out.unknown.append(linked)
        elif linked.notice not in ("own", "-"):
            sources = wanted.setdefault((linked.notice, linked.package), [])
            sources += [s for s in linked.sources if s not in sources]
            notices.append(linked.notice)

    whole = carried_whole(rules)
    for (notice, package), sources in wanted.items():
        # A multiarch package (musl-dev:armhf) keeps its files under its name.
        name = package.split(":", 1)[0]
        path = f"/usr/share/doc/{name}/copyright"
        if not system.exists(path):
            out.lacking.append(f"{notice}: {path} is missing; install {name}, which provides it")
            continue
        heading, built_using = f"{notice} (Debian {name})", ""
        said = system.package(package, ["Version", "source:Package", "source:Version"])
        if said:
            heading = f"{notice} {upstream(said[0])} (Debian {name} {said[0]})"
            built_using = f"{said[1]} (= {said[2]})"
        text = system.read(path)
        try:
            if notice in whole:
                # Carried whole, as the table says; for the .deb its
                # copyright lines, and the licence that covers the library.
                part = Part(notice, package, heading, text, *glibc_fields(text, system.read(LGPL)))
            else:
                if not sources:
                    raise NotMachineReadable("no source is named")
                selection = CopyrightFile(text).select(sources)
                part = Part(notice, package, heading, notice_text(selection), selection.holders,
                            selection.licences, selection.texts)
        except NotMachineReadable as error:
            out.lacking.append(f"{notice}: {path}: not machine-readable ({error})")
            continue
        except Uncovered as error:
            out.lacking.append(f"{notice}: {path}: {error}")
            continue
        part.built_using = built_using
        facts = system.package(package, ["Version", "Architecture", "source:Package", "source:Version"])
        if facts:
            part.facts = " ".join(facts)
        out.parts.append(part)
    if not out.parts:
        return out

    intro = (f"{program} holds code from the projects below, which the\n"
             "toolchain linked into it. Each part is what that project's copyright\n"
             "file, as its Debian package gives it, says of that code, with the\n"
             "full text of each licence it names.\n")
    # glibc's licence asks more of a static program: its text, and a way
    # to relink the program with another glibc.
    if "glibc" in notices:
        intro += ("\n"
                  "glibc is under the GNU Lesser General Public License 2.1, whose text is\n"
                  "a part below. To relink the program with a glibc of your own: its\n"
                  f"source is public, {source_archive}, published with each release,\n"
                  "and the commands in its README.md build and link it against the glibc\n"
                  "that the compiler finds.\n")
    sections = [(p.heading, p.body) for p in out.parts]
    # A licence a part names by a file of this system is carried in full:
    # a reader on another system has no such file.
    named = dict.fromkeys(m for p in out.parts for m in COMMON_LICENSES.findall(p.body))
    for path in named:
        licence = os.path.basename(path)
        if system.exists(path):
            sections.append((f"{licence}: the text of the licence that a part above names", system.read(path)))
        else:
            out.lacking.append(f"the licence {licence}: {path} is missing; install base-files, which provides it")
    out.text = intro + "".join(f"\n{BAR}\n{heading}\n{BAR}\n\n{body}" for heading, body in sections)
    return out


def cmake_string(text):
    """TEXT as a CMake bracket argument."""
    equals = "="
    while f"]{equals}]" in text:
        equals += "="
    # A line end right after the opening bracket is dropped: one more keeps it.
    return f"[{equals}[{chr(10) if text.startswith(chr(10)) else ''}{text}]{equals}]"


def write_facts(notices, own_licence, notices_file):
    """The CMake script of what the build takes from the notices."""
    licences, texts = [own_licence], ""
    for part in notices.parts:
        for name in part.licences:
            if name not in licences:
                licences.append(name)
                texts += f"\n{part.texts[name]}\n"
    holders = "".join(f"\n {h}" for part in notices.parts for h in part.holders)
    built_using = ", ".join(dict.fromkeys(p.built_using for p in notices.parts if p.built_using))
    linked = "".join(f"linked: {p.notice} {p.package} {p.facts} {expression(p.licences)}\n"
                     for p in notices.parts)
    unknown = [f"{u.file} ({u.package})" for u in notices.unknown]
    values = [
        ("SIXTEEN_NOTICES_FILE", notices_file if notices.text else ""),
        ("SIXTEEN_NOTICES_PARTS", str(len(notices.parts))),
        ("SIXTEEN_LINKED_IN", ", ".join(p.heading for p in notices.parts)),
        ("SIXTEEN_LINKED_HOLDERS", holders),
        ("SIXTEEN_LINKED_LICENCE_TEXTS", texts),
        ("SIXTEEN_LICENCES", ";".join(licences)),
        ("SIXTEEN_SPDX_LICENCES", ";".join(dict.fromkeys(spdx(n) for n in licences))),
        ("SIXTEEN_LICENCE_EXPRESSION", expression(licences)),
        ("SIXTEEN_BUILT_USING", built_using),
        ("SIXTEEN_LINKED_PACKAGES", linked),
    ]
    lines = ["# Written by scripts/notices.py: what the build takes from the notices."]
    lines += [f"set({name} {cmake_string(value)})" for name, value in values]
    for name, items in (("SIXTEEN_NOTICES_LACKING", notices.lacking), ("SIXTEEN_NOTICES_UNKNOWN", unknown)):
        lines.append(f"set({name})")
        lines += [f"list(APPEND {name} {cmake_string(item)})" for item in items]
    return "\n".join(lines) + "\n"


def write(path, text):
    """Writes TEXT to PATH where it differs, so that its time says when it changed."""
    path, data = Path(path), text.encode("utf-8", "surrogateescape")
    if path.exists() and path.read_bytes() == data:
        return False
    path.write_bytes(data)
    return True


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("map")
    parser.add_argument("build")
    parser.add_argument("notices")
    parser.add_argument("facts")
    parser.add_argument("--licence", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--source-archive", required=True)
    args = parser.parse_args(argv)
    with open(args.map, encoding="utf-8", errors="surrogateescape") as f:
        map_text = f.read()
    with open(TABLE, encoding="utf-8") as f:
        rules = read_table(f.read())
    notices = make(map_text, args.build, args.program, args.source_archive, rules)
    if notices.text:
        if write(args.notices, notices.text):
            print(f"notices.py: wrote {args.notices}")
    elif os.path.exists(args.notices):
        os.remove(args.notices)
        print(f"notices.py: removed {args.notices}: nothing linked in owes a notice")
    if write(args.facts, write_facts(notices, args.licence, args.notices)):
        print(f"notices.py: wrote {args.facts}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
