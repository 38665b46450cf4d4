"""Unit tests of scripts/versions.py: each channel's form of a table of
versions, and what a channel cannot hold, refused naming it and its limit."""
import subprocess
import sys
import unittest
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import versions  # noqa: E402

# VERSION: (exe, msi, deb at revision 1)
FORMS = {
    "1.0.0": ("1.0.0.0", "1.0.0", "1.0.0-1"),
    "1.0.1": ("1.0.1.0", "1.0.1", "1.0.1-1"),
    "1.1.0": ("1.1.0.0", "1.1.0", "1.1.0-1"),
    "1.2.3": ("1.2.3.0", "1.2.3", "1.2.3-1"),
    "10.20.30": ("10.20.30.0", "10.20.30", "10.20.30-1"),
    "0.1.0": ("0.1.0.0", "0.1.0", "0.1.0-1"),
    "255.255.65535": ("255.255.65535.0", "255.255.65535", "255.255.65535-1"),
}

# VERSION: the words the refusal must hold (the channel and its limit).
REFUSED = {
    "256.0.0": ("Windows Installer", "major", "255"),
    "1.256.0": ("Windows Installer", "minor", "255"),
    "1.0.65536": ("version resource", "patch", "65535"),
    "65536.0.0": ("version resource", "major", "65535"),
    "1.1.0-rc.1": ("pre-release",),
    "1.0.0+build.5": ("pre-release",),
    "1.0": ("MAJOR.MINOR.PATCH",),
    "1.0.0.0": ("MAJOR.MINOR.PATCH",),
    "01.0.0": ("leading zeros",),
    "v1.0.0": ("MAJOR.MINOR.PATCH",),
    "": ("MAJOR.MINOR.PATCH",),
}


class Forms(unittest.TestCase):
    def test_each_channel(self):
        for version, (exe, msi, deb) in FORMS.items():
            with self.subTest(version=version):
                found = versions.forms(version)
                self.assertEqual(found["exe file version"], exe)
                self.assertEqual(found["msi product version"], msi)
                self.assertEqual(found["deb version"], deb)
                self.assertEqual((found["rpm version"], found["rpm release"]), (version, "1"))
                self.assertEqual((found["pacman pkgver"], found["pacman pkgrel"]), (version, "1"))
                for channel in ("image tag", "winget version", "scoop version", "sbom version", "buildinfo version"):
                    self.assertEqual(found[channel], version, channel)

    def test_a_packaging_revision(self):
        found = versions.forms("1.0.0", "2")
        self.assertEqual(found["deb version"], "1.0.0-2")
        self.assertEqual((found["rpm version"], found["rpm release"]), ("1.0.0", "2"))
        self.assertEqual((found["pacman pkgver"], found["pacman pkgrel"]), ("1.0.0", "2"))
        # The program is the same: its own numbers, the MSI's, the image's
        # tag and the manifests' stay.
        self.assertEqual(found["image tag"], "1.0.0")
        self.assertEqual(found["exe file version"], "1.0.0.0")
        self.assertEqual(found["msi product version"], "1.0.0")
        self.assertEqual(versions.forms("1.0.0", None), versions.forms("1.0.0", 1))

    def test_refused_revisions(self):
        for value in ("0", "-1", "01", "1.5", "two", " 2"):
            with self.subTest(value=value), self.assertRaisesRegex(versions.Refused, "packaging revision"):
                versions.revision(value)

    def test_the_order_of_releases(self):
        ordered = ["0.1.0", "1.0.0", "1.0.1", "1.0.5", "1.1.0", "1.2.3", "10.20.30", "255.255.65535"]
        self.assertEqual(sorted(reversed(ordered), key=versions.key), ordered)


class Refusals(unittest.TestCase):
    def test_what_no_channel_can_hold(self):
        for version, words in REFUSED.items():
            with self.subTest(version=version):
                with self.assertRaises(versions.Refused) as caught:
                    versions.forms(version)
                for word in words:
                    self.assertIn(word, str(caught.exception))

    def test_the_command(self):
        def run(*args):
            return subprocess.run([sys.executable, "-B", str(TOP / "scripts/versions.py"), *args],
                                  capture_output=True, text=True)
        done = run("check", "1.2.3")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        done = run("check", "256.0.0")
        self.assertEqual(done.returncode, 1)
        self.assertIn("at most 255", done.stderr)
        done = run("forms", "1.2.3", "2")
        self.assertEqual(done.returncode, 0)
        lines = dict(line.split("\t") for line in done.stdout.splitlines())
        self.assertEqual(lines["deb version"], "1.2.3-2")
        self.assertEqual(lines["exe file version"], "1.2.3.0")


if __name__ == "__main__":
    unittest.main()
