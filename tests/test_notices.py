"""Unit tests of scripts/notices.py: link maps of GNU ld and lld, the
table, the choice of a copyright file's paragraphs, glibc's file that is
not machine-readable, and the licence expression, on made-up files."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import notices  # noqa: E402

BUILD = "/build/dir"

GNU_MAP = """\
Archive member included to satisfy reference by file (symbol)

/usr/lib/x86_64-linux-musl//libc.a(printf.lo)
                              CMakeFiles/sixteen.dir/src/main.cpp.o (printf)
/usr/lib/x86_64-linux-musl//libc.a(a_very_long_member_name_that_wraps.lo)
                              /usr/lib/x86_64-linux-musl//libc.a(printf.lo) (vfprintf)
/usr/lib/gcc/x86_64-linux-gnu/12/../../../x86_64-linux-musl/libm.a(fabs.lo)
                              /usr/lib/x86_64-linux-musl//libc.a(printf.lo) (fabs)

Discarded input sections

 .text          0x0000000000000000        0x0 /usr/lib/x86_64-linux-musl/crti.o
not/a/member.o(x)

Memory Configuration

Name             Origin             Length             Attributes
*default*        0x0000000000000000 0xffffffffffffffff

Linker script and memory map

LOAD /usr/lib/x86_64-linux-musl/rcrt1.o
LOAD CMakeFiles/sixteen.dir/src/main.cpp.o
LOAD /usr/lib/x86_64-linux-musl//libc.a
LOAD linker stubs
"""

LLD_MAP = """\
             VMA              LMA     Size Align Out     In      Symbol
             2a8              2a8       20     4 .note.ABI-tag
             2a8              2a8       20     4         /lib/x86_64-linux-gnu/rcrt1.o:(.note.ABI-tag)
             2c8              2c8       18     4         <internal>:(.note.gnu.build-id)
            1000             1000       40    16         /usr/lib/x86_64-linux-gnu/libc.a(printf.o):(.text)
            1040             1040        8    16         CMakeFiles/sixteen.dir/src/main.cpp.o:(.text.main)
            1048             1048        0     1                 main
"""

TABLE = """\
# a comment, then an empty line

*/libgcc.a(*)                               -          GCC's runtime library exception
*/x86_64-linux-musl/libc.a(__set_thread_area.lo) musl  musl-dev          src/thread/x86_64/__set_thread_area.s
*-linux-musl*/libc.a(*)                     musl       musl-dev          src/*
*-linux-musl*/*crt*.o                       -          musl's start files:   its waiver
*-linux-gnu*/libc.a(*)                      glibc      libc6-dev         (whole)
"""

# A copyright file as Debian packages write them; odd spacing kept.
COPYRIGHT = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: example

Files: *
Copyright:  2005-2020 First Holder
            2005-2020 Others
License: MIT

Files: src/math/*
Copyright: 1993 Math Holder
License: BSD-2-Clause

Files: src/math/special.c src/string/arm/*
Copyright: 2001 Special Holder
License: ISC
 Permission to use, copy, modify is granted.
 .
 Inline text.

Files: src/pointer/*
Copyright: 2010 Pointer Holder
License: GPL-2
 On Debian systems the text is in /usr/share/common-licenses/GPL-2.

Files: src/nowhere/*
Copyright: 2011 Nobody
License: Zlib

License: MIT
 Permission is hereby granted.

License: BSD-2-Clause
 Redistribution is permitted.
"""

GLIBC_COPYRIGHT = """\
This is the Debian prepackaged version of the GNU C Library.

Copyright (C) 1991-2015 Free Software Foundation, Inc.
   Copyright (C)  1992 Eric Young
Copyright (C) 1991-2015 Free Software Foundation, Inc.

On Debian systems the LGPL is in /usr/share/common-licenses/LGPL-2.1.
"""

LGPL = "LGPL text\n\n\f\n   indented line\n"


class FakeSystem:
    """A machine of made-up files and dpkg answers."""

    def __init__(self, files, owners=None, packages=None):
        self.files, self.owners, self.packages = files, owners or {}, packages or {}

    def read(self, path):
        return self.files[path]

    def exists(self, path):
        return path in self.files

    def owner(self, path):
        return self.owners.get(path, "")

    def package(self, package, fields):
        said = self.packages.get(package)
        return [said[f] for f in fields] if said else None


class TestLinkMaps(unittest.TestCase):
    def test_what_each_linker_says_went_in(self):
        cases = [
            ("GNU ld", GNU_MAP, {
                "/usr/lib/x86_64-linux-musl//libc.a(printf.lo)",
                "/usr/lib/x86_64-linux-musl//libc.a(a_very_long_member_name_that_wraps.lo)",
                "/usr/lib/gcc/x86_64-linux-gnu/12/../../../x86_64-linux-musl/libm.a(fabs.lo)",
                "/usr/lib/x86_64-linux-musl/rcrt1.o",
                "CMakeFiles/sixteen.dir/src/main.cpp.o"}),
            ("lld", LLD_MAP, {
                "/lib/x86_64-linux-gnu/rcrt1.o",
                "/usr/lib/x86_64-linux-gnu/libc.a(printf.o)",
                "CMakeFiles/sixteen.dir/src/main.cpp.o"}),
            ("empty", "", set()),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(notices.map_inputs(text), expected)

    def test_paths_are_resolved_and_members_kept(self):
        cases = [
            ("/usr/lib/gcc/x/12/../../../m/libm.a(fabs.lo)", "/usr/lib/m/libm.a(fabs.lo)"),
            ("CMakeFiles/main.cpp.o", BUILD + "/CMakeFiles/main.cpp.o"),
            ("/usr/lib/m//libc.a(printf.lo)", "/usr/lib/m/libc.a(printf.lo)"),
            ("/usr/lib/m/crt1.o", "/usr/lib/m/crt1.o"),
        ]
        for name, expected in cases:
            with self.subTest(name):
                self.assertEqual(notices.resolve(name, BUILD), expected)

    def test_files_are_listed_once_and_sorted(self):
        text = GNU_MAP + "LOAD /usr/lib/x86_64-linux-musl/./rcrt1.o\n"
        files = notices.linked_files(text, BUILD)
        self.assertEqual(files, sorted(set(files)))
        self.assertEqual(files.count("/usr/lib/x86_64-linux-musl/rcrt1.o"), 1)
        self.assertIn("/usr/lib/x86_64-linux-musl/libm.a(fabs.lo)", files)


class TestTable(unittest.TestCase):
    def setUp(self):
        self.rules = notices.read_table(TABLE)

    def classify(self, file, owners=None):
        owners = owners or {}
        return notices.classify([file], BUILD, self.rules, lambda path: owners.get(path, ""))[0]

    def test_lines_are_read_with_why_and_sources(self):
        self.assertEqual(len(self.rules), 5)
        self.assertEqual(self.rules[3].package, "musl's start files:   its waiver")
        self.assertEqual(self.rules[1].sources, ["src/thread/x86_64/__set_thread_area.s"])
        self.assertEqual(self.rules[4].sources, [])
        with self.assertRaises(ValueError):
            notices.read_table("*/libc.a(*) musl\n")

    def test_a_notice_carried_whole_is_the_tables_word(self):
        self.assertEqual(notices.carried_whole(self.rules), {"glibc"})
        self.assertEqual([r.sources for r in self.rules if r.whole], [[]])
        self.assertEqual(notices.carried_whole(notices.read_table(
            notices.TABLE.read_text(encoding="utf-8"))), {"glibc"})
        for table in ("*/libc.a(*) glibc libc6-dev (whole) src/*\n",
                      "*/libc.a(*) glibc libc6-dev (whole)\n*/libm.a(*) glibc libc6-dev src/*\n"):
            with self.subTest(table=table), self.assertRaises(ValueError):
                notices.read_table(table)

    def test_each_file_by_the_first_line_that_matches(self):
        lib = "/usr/lib/x86_64-linux-musl/libc.a"
        cases = [
            # The member's own line comes before the archive's.
            (lib + "(__set_thread_area.lo)", "musl", "musl-dev", ["src/thread/x86_64/__set_thread_area.s"]),
            (lib + "(printf.lo)", "musl", "musl-dev", ["src/*"]),
            ("/usr/lib/x86_64-linux-gnu/libc.a(printf.o)", "glibc", "libc6-dev", []),
            ("/usr/lib/gcc/x86_64-linux-gnu/12/libgcc.a(_udivdi3.o)", "-", "-", []),
            ("/usr/lib/x86_64-linux-musl/rcrt1.o", "-", "-", []),
            ("/usr/lib/x86_64-linux-gnu/libstdc++.a(ios.o)", "?", "-", []),
            (BUILD + "/CMakeFiles/main.cpp.o", "own", "-", []),
        ]
        for file, notice, package, sources in cases:
            with self.subTest(file):
                linked = self.classify(file)
                self.assertEqual((linked.notice, linked.package, linked.sources), (notice, package, sources))

    def test_a_file_that_owes_none_says_why(self):
        self.assertEqual(self.classify("/usr/lib/x86_64-linux-musl/crt1.o").why, "musl's start files:   its waiver")

    def test_dpkg_names_the_package_where_it_knows_the_archive(self):
        lib = "/usr/lib/x86_64-linux-musl/libc.a"
        self.assertEqual(self.classify(lib + "(printf.lo)", {lib: "musl-dev:amd64"}).package, "musl-dev:amd64")
        stdcxx = "/usr/lib/gcc/x86_64-linux-gnu/12/libstdc++.a"
        self.assertEqual(self.classify(stdcxx + "(ios.o)", {stdcxx: "libstdc++-12-dev:amd64"}).package,
                         "libstdc++-12-dev:amd64")

    def test_the_project_table_says_why_or_whose(self):
        # A line that lost a field would read its sources as its package.
        for rule in notices.read_table(notices.TABLE.read_text(encoding="utf-8")):
            with self.subTest(rule.pattern):
                if rule.notice != "-":
                    self.assertRegex(rule.package, r"^[a-z0-9][a-z0-9.+-]+$")
                    self.assertTrue(all("/" in s for s in rule.sources), rule.sources)


class TestParagraphs(unittest.TestCase):
    def setUp(self):
        self.file = notices.CopyrightFile(COPYRIGHT)

    def test_the_last_matching_paragraph_wins(self):
        cases = [
            (["src/*"], ["Files: *"], ["MIT"]),
            (["src/math/fabs.c"], ["Files: src/math/*"], ["BSD-2-Clause"]),
            (["src/math/special.c"], ["Files: src/math/special.c src/string/arm/*"], ["ISC"]),
            (["src/string/arm/memcpy.S", "src/*"],
             ["Files: *", "Files: src/math/special.c src/string/arm/*"], ["MIT", "ISC"]),
        ]
        for sources, firsts, licences in cases:
            with self.subTest(sources):
                selection = self.file.select(sources)
                self.assertEqual([p.split("\n")[0] for p in selection.paragraphs], firsts)
                self.assertEqual(selection.licences, licences)

    def test_paragraphs_and_texts_are_kept_as_written(self):
        selection = self.file.select(["src/math/fabs.c", "src/*"])
        self.assertEqual(notices.notice_text(selection), """\
Files: *
Copyright:  2005-2020 First Holder
            2005-2020 Others
License: MIT

Files: src/math/*
Copyright: 1993 Math Holder
License: BSD-2-Clause

License: MIT
 Permission is hereby granted.

License: BSD-2-Clause
 Redistribution is permitted.
""")
        self.assertEqual(selection.holders, ["2005-2020 First Holder", "2005-2020 Others", "1993 Math Holder"])

    def test_a_text_inline_is_not_carried_twice(self):
        selection = self.file.select(["src/math/special.c"])
        self.assertEqual(notices.notice_text(selection).count("Inline text."), 1)
        self.assertEqual(selection.texts["ISC"],
                         "License: ISC\n Permission to use, copy, modify is granted.\n .\n Inline text.")

    def test_what_cannot_be_carried(self):
        cases = [
            (["src/nowhere/x.c"], "no text for the licence Zlib"),
            (["src/pointer/x.c"], "the licence GPL-2 is only a pointer to a file elsewhere"),
        ]
        for sources, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(notices.Uncovered, message):
                    self.file.select(sources)

    def test_a_source_no_paragraph_covers(self):
        without_star = COPYRIGHT.replace("Files: *\n", "Files: include/*\n")
        with self.assertRaisesRegex(notices.Uncovered, "no paragraph covers src/thread/x.s"):
            notices.CopyrightFile(without_star).select(["src/thread/x.s"])

    def test_a_file_that_is_not_machine_readable(self):
        with self.assertRaises(notices.NotMachineReadable):
            notices.CopyrightFile(GLIBC_COPYRIGHT)


def musl_system(**files):
    base = {"/usr/share/doc/musl-dev/copyright": COPYRIGHT}
    base.update(files)
    return FakeSystem(base, packages={"musl-dev:amd64": {
        "Version": "1.2.3-1", "source:Package": "musl", "source:Version": "1.2.3-1",
        "Architecture": "amd64"}})


def musl_map(*members):
    lines = ["Archive member included to satisfy reference by file (symbol)", ""]
    for member in members:
        lines += [f"/usr/lib/x86_64-linux-musl/libc.a({member})", "      main.o (x)"]
    return "\n".join(lines) + "\n\nMemory Configuration\n\nLOAD /usr/lib/x86_64-linux-musl/crt1.o\n"


class TestOnePass(unittest.TestCase):
    def make(self, map_text, system, table=TABLE):
        system.owners = {"/usr/lib/x86_64-linux-musl/libc.a": "musl-dev:amd64"}
        return notices.make(map_text, BUILD, "bin/sixteen", "sixteen-1.0.0.tar.gz",
                            notices.read_table(table), system)

    def test_a_musl_program(self):
        made = self.make(musl_map("printf.lo"), musl_system())
        self.assertEqual(made.lacking, [])
        self.assertEqual([p.heading for p in made.parts], ["musl 1.2.3 (Debian musl-dev 1.2.3-1)"])
        self.assertTrue(made.text.startswith("bin/sixteen holds code from the projects below"))
        self.assertIn(f"\n{notices.BAR}\nmusl 1.2.3 (Debian musl-dev 1.2.3-1)\n{notices.BAR}\n\nFiles: *\n",
                      made.text)
        self.assertNotIn("glibc", made.text)
        facts = notices.write_facts(made, "MIT", "/build/THIRD-PARTY-NOTICES")
        for line in ['set(SIXTEEN_BUILT_USING [=[musl (= 1.2.3-1)]=])',
                     'set(SIXTEEN_LICENCE_EXPRESSION [=[MIT]=])',
                     'set(SIXTEEN_NOTICES_FILE [=[/build/THIRD-PARTY-NOTICES]=])',
                     'set(SIXTEEN_LINKED_PACKAGES [=[linked: musl musl-dev:amd64 1.2.3-1 amd64 musl 1.2.3-1 MIT\n]=])']:
            with self.subTest(line):
                self.assertIn(line, facts)

    def test_licences_of_the_code_linked_in(self):
        table = TABLE.replace("src/*", "src/* src/math/fabs.c")
        made = self.make(musl_map("printf.lo"), musl_system(), table)
        facts = notices.write_facts(made, "MIT", "N")
        self.assertIn("set(SIXTEEN_LICENCES [=[MIT;BSD-2-Clause]=])", facts)
        self.assertIn("set(SIXTEEN_LICENCE_EXPRESSION [=[MIT AND BSD-2-Clause]=])", facts)
        # The project's own MIT text stands for the name; the others follow.
        self.assertIn("set(SIXTEEN_LINKED_LICENCE_TEXTS [=[\n\nLicense: BSD-2-Clause\n Redistribution is "
                      "permitted.\n]=])", facts)
        self.assertIn("set(SIXTEEN_LINKED_HOLDERS [=[\n\n 2005-2020 First Holder\n 2005-2020 Others\n"
                      " 1993 Math Holder]=])", facts)

    def test_what_the_install_will_lack(self):
        cases = [
            ("a copyright file missing", FakeSystem({}), TABLE,
             "musl: /usr/share/doc/musl-dev/copyright is missing; install musl-dev, which provides it"),
            ("a source uncovered", musl_system(**{
                "/usr/share/doc/musl-dev/copyright": COPYRIGHT.replace("Files: *\n", "Files: include/*\n")}),
             TABLE, "musl: /usr/share/doc/musl-dev/copyright: no paragraph covers src/*"),
            ("a pointer for a text", musl_system(), TABLE.replace("src/*", "src/pointer/x.c"),
             "the licence GPL-2 is only a pointer"),
        ]
        for name, system, table, message in cases:
            with self.subTest(name):
                made = self.make(musl_map("printf.lo"), system, table)
                self.assertEqual(len(made.lacking), 1)
                self.assertIn(message, made.lacking[0])
                self.assertEqual((made.parts, made.text), ([], ""))

    def test_unknown_files_are_named(self):
        text = musl_map("printf.lo") + "LOAD /usr/lib/other/libfoo.o\n"
        made = self.make(text, musl_system())
        self.assertEqual([u.file for u in made.unknown], ["/usr/lib/other/libfoo.o"])
        self.assertIn("list(APPEND SIXTEEN_NOTICES_UNKNOWN [=[/usr/lib/other/libfoo.o (-)]=])",
                      notices.write_facts(made, "MIT", "N"))

    def test_a_dynamic_program_owes_nothing(self):
        made = self.make("Memory Configuration\n\nLOAD /usr/lib/x86_64-linux-gnu/libc.so\n", FakeSystem({}),
                         TABLE + "*.so - a shared library\n")
        self.assertEqual((made.text, made.parts, made.lacking, made.unknown), ("", [], [], []))
        facts = notices.write_facts(made, "MIT", "N")
        self.assertIn("set(SIXTEEN_NOTICES_FILE [=[]=])", facts)
        self.assertIn("set(SIXTEEN_NOTICES_PARTS [=[0]=])", facts)

    def test_glibc_whose_file_is_not_machine_readable(self):
        files = {"/usr/share/doc/libc6-dev/copyright": GLIBC_COPYRIGHT, notices.LGPL: LGPL}
        system = FakeSystem(files, owners={"/usr/lib/x86_64-linux-gnu/libc.a": "libc6-dev:amd64"},
                            packages={"libc6-dev:amd64": {
                                "Version": "2.36-9+deb12u4", "source:Package": "glibc",
                                "source:Version": "2.36-9+deb12u4", "Architecture": "amd64"}})
        text = LLD_MAP
        made = notices.make(text, BUILD, "bin/sixteen", "sixteen-1.0.0.tar.gz", notices.read_table(TABLE), system)
        self.assertEqual(made.lacking, [])
        part = made.parts[0]
        self.assertEqual(part.heading, "glibc 2.36 (Debian libc6-dev 2.36-9+deb12u4)")
        self.assertEqual(part.body, GLIBC_COPYRIGHT)
        self.assertEqual(part.holders, ["1991-2015 Free Software Foundation, Inc.", "1992 Eric Young"])
        self.assertEqual(part.texts["LGPL-2.1+"], "License: LGPL-2.1+\n LGPL text\n .\n .\n    indented line")
        # The relinking paragraph, and the LGPL that the file points to.
        self.assertIn("its\nsource is public, sixteen-1.0.0.tar.gz, published with each release,", made.text)
        self.assertTrue(made.text.endswith(
            f"\n{notices.BAR}\nLGPL-2.1: the text of the licence that a part above names\n{notices.BAR}\n\n{LGPL}"))
        self.assertIn("glibc (= 2.36-9+deb12u4)", notices.write_facts(made, "MIT", "N"))
        self.assertIn("MIT AND LGPL-2.1-or-later", notices.write_facts(made, "MIT", "N"))
        # A licence file the copyright file names, missing here.
        made = notices.make(text, BUILD, "bin/sixteen", "x.tar.gz", notices.read_table(TABLE),
                            FakeSystem({"/usr/share/doc/libc6-dev/copyright": GLIBC_COPYRIGHT.replace(
                                "LGPL-2.1.", "LGPL-3."), notices.LGPL: LGPL}))
        self.assertEqual(made.lacking, ["the licence LGPL-3: /usr/share/common-licenses/LGPL-3 is missing; "
                                        "install base-files, which provides it"])


class TestLicences(unittest.TestCase):
    def test_spdx_names(self):
        cases = [("MIT", "MIT"), ("Expat", "MIT"), ("BSD-2-clause", "BSD-2-Clause"), ("bsd-3", "BSD-3"),
                 ("ZPL-2.1", "ZPL-2.1"), ("ISC", "ISC"), ("Apache-2.0", "Apache-2.0"),
                 ("LGPL-2.1+", "LGPL-2.1-or-later"), ("GPL-2", "GPL-2.0-only"), ("GPL-3+", "GPL-3.0-or-later")]
        for name, expected in cases:
            with self.subTest(name):
                self.assertEqual(notices.spdx(name), expected)
        with self.assertRaisesRegex(ValueError, "no SPDX name known for the licence public-domain"):
            notices.spdx("public-domain")

    def test_an_expression_names_each_once(self):
        self.assertEqual(notices.expression(["MIT", "Expat", "LGPL-2.1+", "BSD-2-clause"]),
                         "MIT AND LGPL-2.1-or-later AND BSD-2-Clause")

    def test_names_a_synopsis_joins(self):
        self.assertEqual(notices.licence_names("MIT or Apache-2.0 and ISC"), ["MIT", "Apache-2.0", "ISC"])


class TestOutputs(unittest.TestCase):
    def test_cmake_strings_hold_any_text(self):
        cases = [("plain", "[=[plain]=]"), ("a ]=] inside", "[==[a ]=] inside]==]"),
                 ("\nleading line end", "[=[\n\nleading line end]=]"), ("", "[=[]=]")]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(notices.cmake_string(text), expected)

    def test_deb_text(self):
        self.assertEqual(notices.deb_text("a\n\n \t\n\fb\n\n"), " a\n .\n .\n \fb")


if __name__ == "__main__":
    unittest.main()
