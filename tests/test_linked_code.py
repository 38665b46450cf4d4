"""Unit tests of tests/linked_code.py: an install's notices, made up,
against made-up files linked in, and each fault the check must report."""
import contextlib
import io
import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import linked_code as lc  # noqa: E402
from test_notices import COPYRIGHT, GLIBC_COPYRIGHT  # noqa: E402

BAR = "=" * 72
MUSL = "/usr/share/doc/musl-dev/copyright"
GLIBC = "/usr/share/doc/libc6-dev/copyright"
GPL = "/usr/share/common-licenses/GPL-2"
STAR = """Files: *
Copyright:  2005-2020 First Holder
            2005-2020 Others
License: MIT"""
MATH = """Files: src/math/*
Copyright: 1993 Math Holder
License: BSD-2-Clause"""
MIT = "License: MIT\n Permission is hereby granted."
BSD = "License: BSD-2-Clause\n Redistribution is permitted."


def part(heading, *paragraphs):
    return f"\n{BAR}\n{heading}\n{BAR}\n\n" + "\n\n".join(paragraphs) + "\n"


def notices(*parts):
    return "bin/sixteen holds code from the projects below.\n" + "".join(parts)


MUSL_HEADING = "musl 1.2.3 (Debian musl-dev 1.2.3-1)"
GOOD = notices(part(MUSL_HEADING, STAR, MATH, MIT, BSD))
FILES = {MUSL: COPYRIGHT, GLIBC: GLIBC_COPYRIGHT, "/usr/share/common-licenses/LGPL-2.1": "LGPL text\n",
         GPL: "GPL text\n"}


def linked(*items):
    return [lc.made.Linked(*i) for i in items]


OWN = ("/build/main.o", "own")
START = ("/usr/lib/musl/crt1.o", "-", "-", [], "musl's start files")
PRINTF = ("/usr/lib/musl/libc.a(printf.lo)", "musl", "musl-dev:amd64", ["src/*"])
FABS = ("/usr/lib/musl/libc.a(fabs.lo)", "musl", "musl-dev:amd64", ["src/math/fabs.c"])


def run(items, text, files=FILES):
    check = lc.Check()
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        lc.check_notices(check, items, text, "NOTICES", files.__getitem__, files.__contains__)
    return check.failed, out.getvalue()


class TestNotices(unittest.TestCase):
    def test_notices_that_say_what_was_linked(self):
        glibc = notices(part("glibc 2.36 (Debian libc6-dev 2.36-9)", GLIBC_COPYRIGHT.rstrip("\n")),
                        part("LGPL-2.1: the text of the licence that a part above names", "LGPL text"))
        cases = [
            ("musl", linked(OWN, START, PRINTF, FABS), GOOD),
            ("no code of others", linked(OWN, START), ""),
            ("glibc, whole", linked(("/usr/lib/gnu/libc.a(printf.o)", "glibc", "libc6-dev:amd64", [])), glibc),
        ]
        for name, items, text in cases:
            with self.subTest(name):
                failed, out = run(items, text)
                self.assertFalse(failed, out)
                self.assertNotIn("FAIL", out)

    def test_each_fault(self):
        unknown = ("/usr/lib/gcc/libstdc++.a(ios.o)", "?", "libstdc++-12-dev")
        altered = MATH.replace("1993", "1994")
        bare = GLIBC_COPYRIGHT.replace("Eric Young", "someone")
        cases = [
            ("a file no line covers", linked(PRINTF, FABS, unknown), GOOD,
             "FAIL: /usr/lib/gcc/libstdc++.a(ios.o) (package libstdc++-12-dev) went into the program, "
             "and no line of"),
            ("no part", linked(PRINTF), notices(),
             "FAIL: /usr/lib/musl/libc.a(printf.lo) is musl's (musl-dev:amd64), "
             "whose notice is not in the install's NOTICES"),
            ("a paragraph missing", linked(PRINTF, FABS), notices(part(MUSL_HEADING, STAR, MIT, BSD)),
             "lacks what of /usr/share/doc/musl-dev/copyright covers src/math/fabs.c:\n  Files: src/math/*"),
            ("a licence text missing", linked(PRINTF, FABS), notices(part(MUSL_HEADING, STAR, MATH, MIT)),
             "covers src/math/fabs.c:\n  License: BSD-2-Clause"),
            ("a paragraph for code not linked", linked(PRINTF), GOOD,
             "FAIL: NOTICES carries paragraphs that cover no file linked in:\n  Files: src/math/*"),
            ("a paragraph changed", linked(PRINTF, FABS), notices(part(MUSL_HEADING, STAR, altered, MIT, BSD)),
             "holds paragraphs that /usr/share/doc/musl-dev/copyright does not write so:\n  Files: src/math/*"),
            ("a part for a package not linked", linked(PRINTF, FABS),
             GOOD + part("glibc 2.36 (Debian libc6-dev 2.36-9)", "text"),
             "FAIL: NOTICES has parts for packages nothing linked in comes from:\n  glibc 2.36"),
            ("glibc's file not whole", linked(("/usr/lib/gnu/libc.a(printf.o)", "glibc", "libc6-dev", [])),
             notices(part("glibc 2.36 (Debian libc6-dev 2.36-9)", bare.rstrip("\n"))),
             "FAIL: the part 'glibc 2.36 (Debian libc6-dev 2.36-9)' of NOTICES is not "
             "/usr/share/doc/libc6-dev/copyright whole"),
            ("a licence named and not carried", linked(PRINTF), notices(part(MUSL_HEADING, STAR, MIT)) +
             f"See {GPL}.\n", f"FAIL: NOTICES names {GPL} and does not carry its text"),
            ("a licence named and not here", linked(PRINTF), notices(part(MUSL_HEADING, STAR, MIT)) +
             "See /usr/share/common-licenses/Nothing.\n",
             "FAIL: NOTICES names /usr/share/common-licenses/Nothing, which is not here to compare"),
        ]
        for name, items, text, message in cases:
            with self.subTest(name):
                failed, out = run(items, text)
                self.assertTrue(failed, out)
                self.assertIn(message, out)

    def test_a_source_no_paragraph_of_its_package_covers(self):
        files = dict(FILES, **{MUSL: COPYRIGHT.replace("Files: *\n", "Files: include/*\n")})
        failed, out = run(linked(PRINTF), GOOD, files)
        self.assertTrue(failed, out)
        self.assertIn("FAIL: /usr/lib/musl/libc.a(printf.lo): no paragraph of "
                      "/usr/share/doc/musl-dev/copyright covers src/*", out)

    def test_parts_are_read_as_written(self):
        text = notices(part("a 1 (Debian a 1)", "one\n\ntwo"), part("b", "three"))
        self.assertEqual(lc.parts_of(text), [("a 1 (Debian a 1)", "one\n\ntwo\n"), ("b", "three\n")])


class TestMap(unittest.TestCase):
    def test_maps_that_cannot_be_read_fail_before_any_install(self):
        with tempfile.TemporaryDirectory() as tmp:
            empty, own = os.path.join(tmp, "empty.map"), os.path.join(tmp, "own.map")
            Path(empty).write_text("")
            Path(own).write_text("Memory Configuration\n\nLOAD CMakeFiles/main.cpp.o\n")
            cases = [(os.path.join(tmp, "none.map"), "FAIL: no link map at"), (empty, "FAIL: no link map at"),
                     (own, "names no file from outside the build, not even a start file")]
            for path, message in cases:
                with self.subTest(message):
                    out = io.StringIO()
                    with contextlib.redirect_stdout(out):
                        status = lc.main(["linked_code.py", path, tmp, "/nonexistent/cmake", "NOTICES"])
                    self.assertEqual(status, 1)
                    self.assertIn(message, out.getvalue())


class TestLinkTimeOptimization(unittest.TestCase):
    def test_the_objects_lto_makes_owe_no_notice_and_others_still_fail(self):
        build = "/build/sixteen/obj"
        table = lc.made.read_table(lc.made.TABLE.read_text(encoding="utf-8"))
        own = "LOAD CMakeFiles/sixteen.dir/src/main.cpp.o\nLOAD /usr/lib/x86_64-linux-gnu/Scrt1.o\n"
        cases = [
            ("/tmp/ccsBAdm1.ltrans0.ltrans.o", False, "owes no notice: /tmp/ccsBAdm1.ltrans0.ltrans.o"),
            ("/var/tmp/b/cc9ZQ.ltrans12.ltrans.o", False, "owes no notice: /var/tmp/b/cc9ZQ.ltrans12.ltrans.o"),
            # With -g, the early debug information, taken from the objects.
            ("/tmp/ccAQoEI8.debug.temp.o", False, "owes no notice: /tmp/ccAQoEI8.debug.temp.o"),
            # Not LTO's: an object from outside the build that no line covers.
            ("/tmp/ccsBAdm1.o", True, "/tmp/ccsBAdm1.o went into the program, and no line of"),
            ("/tmp/ccsBAdm1.ltrans.o", True, "/tmp/ccsBAdm1.ltrans.o went into the program, and no line of"),
        ]
        for file, fails, message in cases:
            with self.subTest(file):
                text = "Memory Configuration\n\n" + own + f"LOAD {file}\n"
                items = lc.made.classify(lc.made.linked_files(text, build), build, table, lambda path: "")
                failed, out = run(items, notices())
                self.assertEqual(failed, fails, out)
                self.assertIn(message, out)
                self.assertIn("CMakeFiles/sixteen.dir/src/main.cpp.o: the program's own", out)


class TestCPackValues(unittest.TestCase):
    def test_values_across_lines_and_escapes(self):
        text = ('set(CPACK_RPM_PACKAGE_LICENSE "MIT AND LGPL-2.1-or-later")\n'
                'set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional\nBuilt-Using: glibc (= 2.36-9)")\n'
                'set(CPACK_PACKAGE_VENDOR "The \\"sixteen\\" project")\n')
        self.assertEqual(lc.cpack_values(text), {
            "CPACK_RPM_PACKAGE_LICENSE": "MIT AND LGPL-2.1-or-later",
            "CPACK_DEBIAN_PACKAGE_PRIORITY": "optional\nBuilt-Using: glibc (= 2.36-9)",
            "CPACK_PACKAGE_VENDOR": 'The "sixteen" project'})


if __name__ == "__main__":
    unittest.main()
