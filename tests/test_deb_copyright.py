"""Unit tests of tests/deb_copyright.py: a made-up package's copyright
file and notices, and each fault a packaging change could bring."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import deb_copyright as dc  # noqa: E402

OWN = "Copyright (c) 2026 The Holder\n\nPermission is hereby granted.\n"
FILES = ["usr/bin/sixteen", "usr/share/doc/sixteen/copyright", "usr/share/man/man1/sixteen.1.gz"]
BAR = "=" * 72
NOTICES = f"""Code from others linked into sixteen.

{BAR}
musl 1.2.3 (Debian musl-dev 1.2.3-1)
{BAR}
Files: *
Copyright: 2005-2020 Rich Felker, et al.
License: MIT

Files: src/math/*
Copyright: 1993 Sun Microsystems
License: BSD-2-Clause

{BAR}
BSD-2-Clause
{BAR}
Redistribution is permitted.
"""
SOURCES = {"musl-dev": "musl (= 1.2.3-1)"}


def copyright_file(program="Files: usr/bin/sixteen\n"
                           "Copyright: 2026 The Holder\n 2005-2020 Rich Felker, et al.\n 1993 Sun Microsystems\n"
                           "License: MIT and BSD-2-Clause\n",
                   mit=OWN, extra=""):
    licence = "".join(" " + line if line else " .\n" for line in mit.splitlines(keepends=True))
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: sixteen\n\n"
            "Files: *\nCopyright: 2026 The Holder\nLicense: MIT\n\n"
            + (program + "\n" if program else "")
            + extra
            + "License: MIT\n" + licence.replace(" \n", " .\n") + "\n"
            "License: BSD-2-Clause\n Redistribution is permitted.\n")


def problems(copyright_text=None, files=FILES, rpm="MIT AND BSD-2-Clause", built_using="musl (= 1.2.3-1)",
             notices=NOTICES):
    return dc.problems(copyright_file() if copyright_text is None else copyright_text, OWN, files, rpm,
                       built_using, notices, lambda package: SOURCES.get(package, ""))


class Copyright(unittest.TestCase):
    def test_a_good_package_has_no_problem(self):
        self.assertEqual(problems(), [])

    def test_a_package_with_nothing_linked_in(self):
        self.assertEqual(problems(copyright_file(program=""), rpm="MIT", built_using="", notices=None), [])

    def test_each_fault_is_named(self):
        cases = [  # what differs, the problem it must bring
            ({"copyright_text": copyright_file(mit="Another licence.\n")},
             "the project's licence is not its LICENSE, verbatim"),
            ({"files": FILES[1:]}, "Files: usr/bin/sixteen matches no file of the package"),
            ({"copyright_text": copyright_file(extra="Files: usr/share/man/*\nCopyright: 2026 The Holder\n"
                                                     "License: ISC\n\n")},
             "the licence ISC has no text"),
            ({"copyright_text": copyright_file(program="")},
             "no paragraph covers usr/bin/sixteen, which holds the linked code"),
            ({"copyright_text": copyright_file(program="Files: usr/bin/sixteen\nCopyright: 2026 The Holder\n"
                                                       " 2005-2020 Rich Felker, et al.\n"
                                                       "License: MIT and BSD-2-Clause\n")},
             "usr/bin/sixteen lacks the holder 1993 Sun Microsystems"),
            ({"copyright_text": copyright_file(program="Files: usr/bin/sixteen\nCopyright: 2026 The Holder\n"
                                                       " 2005-2020 Rich Felker, et al.\n 1993 Sun Microsystems\n"
                                                       "License: MIT\n"), "rpm": "MIT"},
             "usr/bin/sixteen's licences are MIT, the notices' MIT and BSD-2-Clause"),
            ({"rpm": "MIT"}, "the rpm's License is 'MIT', where the code inside is under 'MIT AND BSD-2-Clause'"),
            ({"built_using": ""}, "Built-Using is '', the linked packages' 'musl (= 1.2.3-1)'"),
            ({"notices": NOTICES.replace("Files: src/math/*", "Parts: src/math/*").replace("Files: *", "Parts: *")},
             "the part musl 1.2.3 (Debian musl-dev 1.2.3-1) has no Files paragraph"),
            ({"notices": "Code from others, with no heading.\n"}, "the notices have no part under a heading"),
        ]
        for fields, problem in cases:
            with self.subTest(problem):
                self.assertIn(problem, problems(**fields))

    def test_glibcs_part_is_its_file_whole_in_every_package_that_gives_it(self):
        for package in ("libc6-dev", "libc6-dev-i386-cross", "libc6-dev-armhf-cross"):
            with self.subTest(package):
                for body in ("This is the Debian prepackaged version of the GNU C Library.\n",
                             # Debian 13's is machine-readable: still not picked from.
                             "Files: *\nCopyright: 1991-2025 Free Software Foundation, Inc.\n"
                             "License: LGPL-2.1+\n"):
                    notices = f"Code from others.\n\n{BAR}\nglibc 2.36 (Debian {package} 2.36-9)\n{BAR}\n{body}"
                    holders, _, packages, wrong = dc.notices_parts(notices)
                    self.assertEqual((holders, packages, wrong), ([], [package], []))
        # Any other project's part needs its Files paragraphs.
        notices = f"Code from others.\n\n{BAR}\nmusl 1.2.3 (Debian musl-dev 1.2.3-1)\n{BAR}\nmusl, as a whole.\n"
        self.assertEqual(len(dc.notices_parts(notices)[3]), 1)

    def test_a_malformed_copyright_file_is_refused(self):
        for text in ["Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                     "Files: *\nLicense: MIT\n\nFiles: *\nLicense MIT\n",
                     "This is sixteen, copyright its holder.\n"]:
            with self.subTest(text), self.assertRaises((dc.copyright.Error, Warning, ValueError)):
                problems(text)


if __name__ == "__main__":
    unittest.main()
