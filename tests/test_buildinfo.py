"""Unit tests of scripts/buildinfo.py: reading the release's record, and
finding the packages of the programs that ran."""
import hashlib
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import buildinfo  # noqa: E402
from buildinfo import BuildInfo  # noqa: E402

DIGEST = "ab" * 32
RECORD = f"""commit: 0123
source date epoch: 1700000000
[release]
debian: 12.8
package: git 1:2.39.5-0+deb12u1
[linux-musl-x86_64]
debian: 12.8
compiler: g++-x86-64-linux-gnu 4:12.2.0-3
binutils: binutils-x86-64-linux-gnu 2.40-2
c library: musl-dev:amd64 1.2.3-1
licence: MIT
linked: musl musl-dev:amd64 1.2.3-1 amd64 musl 1.2.3-1 MIT
package: cmake 3.25.1-1
file: {DIGEST}  sixteen-1.0.0-linux-x86_64.tar.gz

[linux-musl-armhf]
c library: unknown (/nowhere)
licence: MIT AND BSD-2-Clause
linked: musl musl-dev:armhf 1.2.3-1 armhf musl 1.2.3-1 MIT AND BSD-2-Clause
"""


class Parse(unittest.TestCase):
    def test_head_sections_and_values(self):
        info = BuildInfo.parse(RECORD)
        self.assertEqual(info.value("commit"), "0123")
        self.assertEqual(info.targets, ["linux-musl-x86_64", "linux-musl-armhf"])
        self.assertEqual(info.value("debian", "release"), "12.8")
        self.assertIsNone(info.value("debian", "linux-musl-armhf"))
        self.assertEqual(info.files("linux-musl-x86_64"),
                         {"sixteen-1.0.0-linux-x86_64.tar.gz": DIGEST})

    def test_written_as_it_is_read(self):
        info = BuildInfo.parse(RECORD)
        # A record written from values reads back the same: the blank line aside.
        self.assertEqual(info.dumps(), RECORD.replace("\n\n", "\n"))
        self.assertEqual(BuildInfo.parse(info.dumps()).sections, info.sections)
        for bad in (BuildInfo([("k", "a\nb")], {}), BuildInfo([("", "v")], {})):
            with self.subTest(record=bad.head), self.assertRaises(ValueError):
                bad.dumps()

    def test_the_release_record_from_its_values(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = Path(tmp) / "sixteen-1.0.0.tar.gz"
            source.write_bytes(b"source")
            made = Path(tmp) / "sixteen-1.0.0-linux-x86_64.tar.gz"
            made.write_bytes(b"archive")
            tools = lambda programs: [f"package: {programs[0]} 1"]  # noqa: E731
            target = buildinfo.target_record("debian: 12.8\nlicence: MIT\n", [str(made)], packages=tools)
            env = {"SIXTEEN_MAINTAINER": "M <m@x>", "SIXTEEN_REPOSITORY_URL": "https://r.example"}
            record = buildinfo.release_record("c0ffee", 1700000000, source, [("linux-musl-x86_64", target)],
                                              env=env, packages=tools, debian=lambda: "12.8")
        self.assertEqual(record.dumps(), f"""commit: c0ffee
source date epoch: 1700000000
source: {hashlib.sha256(b"source").hexdigest()}  sixteen-1.0.0.tar.gz
maintainer: M <m@x>
publishing url: https://r.example/
[release]
debian: 12.8
package: git 1
[linux-musl-x86_64]
debian: 12.8
licence: MIT
package: cmake 1
file: {hashlib.sha256(b"archive").hexdigest()}  sixteen-1.0.0-linux-x86_64.tar.gz
""")
        with self.assertRaises(ValueError):
            buildinfo.target_record("[x]\na: b\n", [])

    def test_packages_leave_out_the_unknown(self):
        info = BuildInfo.parse(RECORD)
        self.assertEqual(info.packages("linux-musl-x86_64"), {
            "g++-x86-64-linux-gnu": "4:12.2.0-3", "binutils-x86-64-linux-gnu": "2.40-2",
            "musl-dev:amd64": "1.2.3-1", "cmake": "3.25.1-1"})
        self.assertEqual(info.packages("linux-musl-armhf"), {})

    def test_linked_keeps_a_licence_of_several_words(self):
        info = BuildInfo.parse(RECORD)
        (part,) = info.linked("linux-musl-armhf")
        self.assertEqual((part["package"], part["architecture"], part["licence"]),
                         ("musl-dev:armhf", "armhf", "MIT AND BSD-2-Clause"))

    def test_malformed_records_fail(self):
        for text in ("[a]\n[a]\n", "no colon here\n", "[t]\nfile: short  name\n",
                     f"[t]\nfile: {DIGEST}\n", "[t]\nlinked: musl musl-dev 1\n",
                     "commit: a\ncommit: b\n"):
            with self.subTest(text=text), self.assertRaises(ValueError):
                info = BuildInfo.parse(text)
                info.value("commit")
                for target in info.targets:
                    info.files(target)
                    info.linked(target)


class Owners(unittest.TestCase):
    def test_merged_usr_is_asked_both_ways(self):
        asked = []

        def query(args):
            asked.append(args)
            if args[0] == "-S":
                self.assertIn("/lib/x86_64-linux-gnu/libz.so.1", args)
                return ("diversion by dash from: /bin/sh\n"
                        "zlib1g:amd64: /lib/x86_64-linux-gnu/libz.so.1\n"
                        "cmake, cmake-data: /usr/bin/cmake\n")
            return "cmake 3.25.1-1\ncmake-data 3.25.1-1\nzlib1g:amd64 1:1.2.13-1\n"
        found = buildinfo.owners(["/usr/lib/x86_64-linux-gnu/libz.so.1", "/usr/bin/cmake"], query,
                                 realpath=lambda p: p)
        self.assertEqual(found, {"cmake": "3.25.1-1", "cmake-data": "3.25.1-1",
                                 "zlib1g:amd64": "1:1.2.13-1"})
        self.assertEqual(asked[1][2:], ["cmake", "cmake-data", "zlib1g:amd64"])

    def test_nothing_found_asks_no_versions(self):
        self.assertEqual(buildinfo.owners(["/x"], lambda args: "", realpath=lambda p: p), {})


class ProgramFiles(unittest.TestCase):
    def test_a_script_brings_its_interpreter_and_its_libraries(self):
        paths = {"tool": "/usr/bin/tool", "python3": "/usr/bin/python3"}
        starts = {"/usr/bin/tool": b"#!/usr/bin/env python3\n", "/usr/bin/python3": b"\x7fELF..."}
        files = buildinfo.program_files(
            "tool", which=paths.get, read=starts.get,
            ldd=lambda p: ["/lib/x86_64-linux-gnu/libc.so.6"])
        self.assertEqual(files, ["/usr/bin/tool", "/usr/bin/python3", "/lib/x86_64-linux-gnu/libc.so.6"])

    def test_a_missing_program_is_no_file(self):
        self.assertEqual(buildinfo.program_files("absent", which=lambda p: None), [])


class PackageLines(unittest.TestCase):
    def test_packaged_and_not(self):
        files = {"cmake": ["/usr/bin/cmake", "/lib/libz.so.1"], "python3": ["/opt/py/bin/python3", "/lib/libc.so.6"],
                 "absent": []}
        owned = {"/usr/bin/cmake": ("cmake", "3.25.1-1"), "/lib/libz.so.1": ("zlib1g:amd64", "1:1.2.13-1"),
                 "/lib/libc.so.6": ("libc6:amd64", "2.36-9")}
        find = lambda paths: dict(owned[p] for p in paths if p in owned)  # noqa: E731
        self.assertEqual(buildinfo.package_lines(["cmake", "python3", "absent"], files.get, find), [
            "package: cmake 3.25.1-1", "package: libc6:amd64 2.36-9", "package: zlib1g:amd64 1:1.2.13-1",
            "unpackaged: python3 /opt/py/bin/python3"])


if __name__ == "__main__":
    unittest.main()
