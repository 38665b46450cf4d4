#!/usr/bin/python3
"""Checks a .deb's copyright file as Debian's tools read it: the project's
licence verbatim, Files patterns that match the package's files, and for
the program every holder and licence of the notices' stanzas, each
licence with its text; the rpm's License tag and Built-Using must say the
same licences and packages. The notices are read by their structure:
parts under headings between lines of "=", of DEP-5 paragraphs.

    deb_copyright.py COPYRIGHT LICENSE PATHS RPM_LICENSE BUILT_USING DEB_ARCH [NOTICES]

PATHS, RPM_LICENSE and BUILT_USING are files: the package's paths one a
line, the rpm's License tag, the .deb's Built-Using field. Prints each
problem, one a line; the status is 1 if there is one.
"""

import fnmatch
import re
import subprocess
import sys
import warnings

from pathlib import Path

from debian import copyright, deb822

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import notices as made  # noqa: E402


def names(synopsis):
    """The licences a synopsis joins with "and" or "or"."""
    return [n for n in re.split(r"\s+(?:and|or)\s+", synopsis.strip(), flags=re.I) if n]


def notices_parts(notices, whole=None):
    """What the notices' parts say: the holders and licences of their
    Files paragraphs, the Debian package in their headings, and what is
    wrong with them. WHOLE: the notices the table carries whole."""
    if whole is None:
        whole = made.carried_whole(made.read_table(made.TABLE.read_text(encoding="utf-8")))
    holders, licences, packages, problems = [], ["MIT"], [], []
    pieces = re.split(r"^=+\n(.+)\n=+\n", notices, flags=re.M)
    if len(pieces) < 3:
        problems.append("the notices have no part under a heading")
    for title, body in zip(pieces[1::2], pieces[2::2]):
        m = re.search(r"\(Debian (\S+) \S+\)$", title)
        if not m:
            continue  # a licence's text
        packages.append(m.group(1))
        # A part the table carries whole (glibc's) is its copyright file,
        # machine-readable (Debian 13's libc6-dev) or not (Debian 12's, the
        # cross packages'): the .deb says its copyright lines and its
        # licence of it alone.
        if title.split()[0] in whole:
            continue
        stanzas = [p for p in deb822.Deb822.iter_paragraphs(body.splitlines()) if "Files" in p]
        if not stanzas:
            problems.append("the part %s has no Files paragraph" % title)
        for p in stanzas:
            holders += [h.strip() for h in p.get("Copyright", "").splitlines() if h.strip()]
            licences += [n for n in names(p["License"].splitlines()[0]) if n not in licences]
    return holders, licences, packages, problems


def source_of(package, arch):
    """The installed PACKAGE's source and version, as Built-Using names
    them: of ARCH's package if there is one, "" if none is installed."""
    q = "-f=${source:Package} (= ${source:Version})"
    out = subprocess.run(["dpkg-query", "-W", q, "%s:%s" % (package, arch)], capture_output=True, text=True)
    if out.returncode != 0:
        out = subprocess.run(["dpkg-query", "-W", q, package], capture_output=True, text=True)
    return out.stdout


def problems(copyright_text, own, files, rpm_license, built_using, notices=None,
             source=lambda package: ""):
    """What is wrong with the copyright file COPYRIGHT_TEXT of a package of
    FILES, whose own licence is OWN; SOURCE names a package's source."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a malformed field is a failure
        parsed = copyright.Copyright(copyright_text.splitlines(keepends=True), strict=True)
    found = []
    texts = {p.license.synopsis: p.license.text.strip("\n") for p in parsed.all_license_paragraphs()}
    if texts.get("MIT") != own.strip("\n"):
        found.append("the project's licence is not its LICENSE, verbatim")
    for p in parsed.all_files_paragraphs():
        for pattern in p.files:
            if not any(fnmatch.fnmatchcase(f, pattern) for f in files):
                found.append("Files: %s matches no file of the package" % pattern)
        for name in names(p.license.synopsis):
            text = p.license.text.strip("\n") if p.license.text else texts.get(name)
            if not text:
                found.append("the licence %s has no text" % name)
            elif re.search(r"^(Files|Format|Upstream-Name):", text, re.M):
                found.append("the licence %s is a copyright file, not a licence" % name)
    program = parsed.find_files_paragraph("usr/bin/sixteen")

    holders, licences, packages = [], ["MIT"], []
    if notices is not None:
        holders, licences, packages, wrong = notices_parts(notices)
        found += wrong
    if not packages:
        licences = ["MIT"]
    if packages and (not program or program.files == ("*",)):
        found.append("no paragraph covers usr/bin/sixteen, which holds the linked code")
    elif packages:
        said = [h.strip() for h in program.copyright.splitlines()]
        found += ["usr/bin/sixteen lacks the holder " + h for h in holders if h not in said]
        if holders and [n.lower() for n in names(program.license.synopsis)] != [n.lower() for n in licences]:
            found.append("usr/bin/sixteen's licences are %s, the notices' %s"
                         % (program.license.synopsis, " and ".join(licences)))
    tag = " AND ".join(dict.fromkeys(made.spdx(n) for n in
                                     (names(program.license.synopsis) if packages and program else licences)))
    if rpm_license.strip() != tag:
        found.append("the rpm's License is %r, where the code inside is under %r" % (rpm_license.strip(), tag))
    # Built-Using: each part's package's source, at its version.
    wanted = []
    for package in packages:
        said = source(package)
        if said and said not in wanted:
            wanted.append(said)
    if built_using.strip() != ", ".join(wanted):
        found.append("Built-Using is %r, the linked packages' %r" % (built_using.strip(), ", ".join(wanted)))
    return found


def main(argv):
    if len(argv) not in (7, 8):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2

    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read()
    arch = argv[6]
    try:
        found = problems(read(argv[1]), read(argv[2]), read(argv[3]).split(), read(argv[4]), read(argv[5]),
                         read(argv[7]) if len(argv) == 8 else None, lambda package: source_of(package, arch))
    except (copyright.Error, Warning) as error:
        found = [f"{argv[1]} is not a machine-readable copyright file: {error}"]
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
