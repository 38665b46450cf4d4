"""Unit tests of scripts/sign_zip.py: a made-up zip signed by a stand-in
signer keeps every member's name, order, time and mode."""
import contextlib
import io
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import sign_zip  # noqa: E402

MEMBERS = [  # name, time, mode, bytes
    ("sixteen-1.0.0-windows-x64/", (2026, 1, 2, 3, 4, 6), 0o40755, b""),
    ("sixteen-1.0.0-windows-x64/LICENSE.txt", (2026, 1, 2, 3, 4, 6), 0o100644, b"MIT"),
    ("sixteen-1.0.0-windows-x64/bin/sixteen.exe", (2025, 12, 31, 23, 59, 58), 0o100755, b"MZ program"),
    ("sixteen-1.0.0-windows-x64/bin/other.exe", (2026, 1, 2, 3, 4, 6), 0o100755, b"MZ other"),
]


def listing(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.date_time, i.external_attr >> 16, i.compress_type, z.read(i)) for i in z.infolist()]


class SignZip(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.zip = Path(self.tmp.name, "sixteen-1.0.0-windows-x64.zip")

    def make(self, members):
        with zipfile.ZipFile(self.zip, "w", zipfile.ZIP_DEFLATED) as z:
            for name, when, mode, data in members:
                info = zipfile.ZipInfo(name, when)
                info.external_attr = mode << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data)

    def test_each_executable_signed_the_rest_as_it_was(self):
        self.make(MEMBERS)
        before = listing(self.zip)
        with contextlib.redirect_stdout(io.StringIO()) as said:
            sign_zip.sign_zip(self.zip, lambda data, tmp: data + b" signed")
        after = listing(self.zip)
        self.assertEqual([m[:4] for m in after], [m[:4] for m in before])
        self.assertEqual([m[4] for m in after], [b"", b"MIT", b"MZ program signed", b"MZ other signed"])
        self.assertEqual(said.getvalue().splitlines(), [
            "signing sixteen-1.0.0-windows-x64.zip: sixteen-1.0.0-windows-x64/bin/sixteen.exe",
            "signing sixteen-1.0.0-windows-x64.zip: sixteen-1.0.0-windows-x64/bin/other.exe"])

    def test_members_listed_as_signing_keeps_them(self):
        self.make(MEMBERS)
        before = sign_zip.members(self.zip)
        self.assertEqual(before[2], "sixteen-1.0.0-windows-x64/bin/sixteen.exe (2025, 12, 31, 23, 59, 58) 0o100755")
        with contextlib.redirect_stdout(io.StringIO()):
            sign_zip.sign_zip(self.zip, lambda data, tmp: data + b" signed")
        self.assertEqual(sign_zip.members(self.zip), before)
        # Another time or mode is another listing.
        self.make([MEMBERS[0], (MEMBERS[1][0], MEMBERS[1][1], 0o100755, b"MIT"), *MEMBERS[2:]])
        self.assertNotEqual(sign_zip.members(self.zip), before)

    def test_a_zip_without_an_executable_fails_unchanged(self):
        self.make(MEMBERS[:2])
        before = self.zip.read_bytes()
        with self.assertRaises(SystemExit) as stopped:
            sign_zip.sign_zip(self.zip, lambda data, tmp: data + b" signed")
        self.assertIn("no executable to sign", str(stopped.exception.code))
        self.assertEqual(self.zip.read_bytes(), before)

    def test_a_failing_signer_leaves_the_zip(self):
        self.make(MEMBERS)
        before = self.zip.read_bytes()

        def refuse(data, tmp):
            raise OSError("no key")
        with contextlib.redirect_stdout(io.StringIO()), self.assertRaises(OSError):
            sign_zip.sign_zip(self.zip, refuse)
        self.assertEqual(self.zip.read_bytes(), before)


if __name__ == "__main__":
    unittest.main()
