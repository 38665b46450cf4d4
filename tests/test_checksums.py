"""Unit tests of scripts/checksums.py: SHA256SUMS as it is written, read
and checked, and gpgv's verdict on its signature, with throwaway keys
made in a temporary folder."""
import hashlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import gpg_home

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import checksums  # noqa: E402
import rebuild  # noqa: E402

FPR_A = "A" * 40
FPR_B = "0123456789ABCDEF" * 2 + "01234567"
VALID = "[GNUPG:] VALIDSIG {sub} 2026-12-24 1798121067 0 4 0 22 8 00 {fpr}"


def tree(folder, names):
    for name in names:
        (Path(folder) / name).parent.mkdir(parents=True, exist_ok=True)
        (Path(folder) / name).write_bytes(name.encode())


class Writing(unittest.TestCase):
    def test_every_file_but_the_sums_in_byte_order(self):
        with tempfile.TemporaryDirectory() as tmp:
            names = ["sixteen-1.0.0.tar.gz", "apt/pool/main/a.deb", "apt-b", "BUILDINFO",
                     "winget/z.yaml", "SHA256SUMS", "SHA256SUMS.asc", "rpm/SHA256SUMS", "\u00e9t\u00e9"]
            tree(tmp, names)
            (Path(tmp) / "link").symlink_to("BUILDINFO")
            listed = ["BUILDINFO", "apt-b", "apt/pool/main/a.deb", "rpm/SHA256SUMS",
                      "sixteen-1.0.0.tar.gz", "winget/z.yaml", "\u00e9t\u00e9"]
            self.assertEqual(checksums.text(tmp), "".join(
                f"{hashlib.sha256(n.encode()).hexdigest()}  {n}\n" for n in listed))
            # What it writes, it reads back and finds good.
            checksums.write(tmp)
            self.assertEqual(checksums.problems(tmp), [])
            self.assertEqual(sorted(checksums.read(tmp)[0]), sorted(listed))
            tree(tmp, ["a\\b"])
            with self.assertRaisesRegex(ValueError, "backslash"):
                checksums.text(tmp)


class Reading(unittest.TestCase):
    def test_lines(self):
        text = (f"{'a' * 64}  BUILDINFO\n{'b' * 64} *apt/pool/main/x y.deb\n"
                f"not a line\n{'c' * 64}  BUILDINFO\n")
        self.assertEqual(checksums.parse(text), (
            {"BUILDINFO": "a" * 64, "apt/pool/main/x y.deb": "b" * 64},
            ["SHA256SUMS line 3 is not 'SHA256  FILE'",
             "SHA256SUMS line 4 names BUILDINFO a second time"]))

    def test_checked_against_the_files(self):
        good = hashlib.sha256(b"a").hexdigest()
        cases = {
            "all good": (f"{good}  a\n", []),
            "another hash": (f"{'0' * 64}  a\n", ["a: not the SHA-256 that SHA256SUMS gives"]),
            "missing": (f"{good}  a\n{good}  gone\n", ["gone: missing"]),
            "not a line of sha256sum": ("nonsense\n", ["SHA256SUMS line 1 is not 'SHA256  FILE'"]),
            "binary mark": (f"{good} *a\n", []),
        }
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "a").write_bytes(b"a")
            for case, (text, problems) in cases.items():
                with self.subTest(case):
                    (Path(tmp) / "SHA256SUMS").write_text(text)
                    self.assertEqual(checksums.problems(tmp), problems)
            (Path(tmp) / "SHA256SUMS").unlink()
            self.assertEqual(checksums.problems(tmp), [f"no SHA256SUMS in {tmp}"])


class Verdicts(unittest.TestCase):
    def test_gpgv_status_lines(self):
        good_a = VALID.format(sub="1" * 40, fpr=FPR_A)
        good_b = VALID.format(sub="2" * 40, fpr=FPR_B)
        cases = [
            ([good_a], [FPR_A]),
            ([good_a, good_b], [FPR_A, FPR_B]),
            # A good signature beside one of a key unknown here.
            (["[GNUPG:] ERRSIG 1234 22 8 00 1798121067 9 -", good_a], [FPR_A]),
            ([good_a, "[GNUPG:] BADSIG 5D6B6A20B7228C4B cmp"], []),
            ([good_a, "[GNUPG:] EXPKEYSIG 5D6B6A20B7228C4B cmp"], []),
            (["[GNUPG:] REVKEYSIG 5D6B6A20B7228C4B cmp", good_b], []),
            (["[GNUPG:] NO_PUBKEY 5D6B6A20B7228C4B"], []),
            ([], []),
        ]
        for lines, expected in cases:
            with self.subTest(lines=lines):
                self.assertEqual(checksums.valid_signers("\n".join(lines) + "\n"), expected)


@unittest.skipUnless(shutil.which("gpg") and shutil.which("gpgv") and shutil.which("gpgconf"),
                     "no gpg here")
class TwoKeys(unittest.TestCase):
    """A release signed by the old key and the new one, as across a change
    of key, checked by a user who holds either, or neither."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        top = Path(cls.tmp.name)
        cls.home = gpg_home.make(cls, top)
        cls.keys = {}
        for name in ("old", "new", "other"):
            cls.gpg("--passphrase", "", "--quick-gen-key", f"{name} <{name}@example.invalid>",
                    "ed25519", "sign", "1d")
            listing = cls.gpg("--with-colons", "--list-keys", f"{name}@example.invalid")
            fingerprint = next(l.split(":")[9] for l in listing.splitlines() if l.startswith("fpr:"))
            keyring = top / f"{name}.gpg"
            keyring.write_bytes(subprocess.run(
                ["gpg", "--homedir", str(cls.home), "--batch", "--export", fingerprint],
                check=True, capture_output=True).stdout)
            (top / f"{name}.asc").write_text(cls.gpg("--armor", "--export", fingerprint))
            cls.keys[name] = (fingerprint, keyring)
        cls.dist = top / "dist"
        tree(cls.dist, ["a.deb"])
        checksums.write(cls.dist)
        cls.gpg("--armor", "--local-user", cls.keys["old"][0], "--local-user", cls.keys["new"][0],
                "--output", str(cls.dist / "SHA256SUMS.asc"), "--detach-sign", str(cls.dist / "SHA256SUMS"))

    @classmethod
    def gpg(cls, *args):
        return subprocess.run(["gpg", "--homedir", str(cls.home), "--batch", *args], check=True,
                              capture_output=True, text=True).stdout

    def test_either_key_finds_it_good_and_another_does_not(self):
        for name, expected in (("old", ["old"]), ("new", ["new"]), ("other", [])):
            with self.subTest(key=name):
                found, _ = checksums.signers(self.dist, self.keys[name][1])
                self.assertEqual(found, [self.keys[k][0] for k in expected])

    def test_the_rebuild_takes_either_keys_file(self):
        # rebuild.sh --key, as a user holding one key's file checks the release.
        for name, good in (("old", True), ("new", True), ("other", False)):
            with self.subTest(key=name), tempfile.TemporaryDirectory() as work:
                found, _ = rebuild.check_signature(self.dist, Path(self.tmp.name) / f"{name}.asc", work)
                self.assertEqual(found, good)

    def test_a_changed_file_is_good_to_no_key(self):
        changed = Path(self.tmp.name) / "changed"
        shutil.copytree(self.dist, changed)
        with open(changed / "SHA256SUMS", "a") as f:
            f.write(f"{'0' * 64}  b.deb\n")
        for name in ("old", "new"):
            with self.subTest(key=name):
                self.assertEqual(checksums.signers(changed, self.keys[name][1])[0], [])


if __name__ == "__main__":
    unittest.main()
