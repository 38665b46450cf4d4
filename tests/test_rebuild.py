"""Unit tests of scripts/rebuild.py: what it takes as the same file, and
what it refuses before building."""
import contextlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import types
import unittest
import zipfile
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import rebuild  # noqa: E402
import release_files  # noqa: E402
import release_kinds  # noqa: E402
from release_kinds import build_record, msi, rpm, windows_zip  # noqa: E402

# The least package wixl makes: one file in one component, and an icon.
MINIMAL_WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="12345678-1234-1234-1234-123456789012" Name="t" Language="1033" Version="1.0.0"
           Manufacturer="t" UpgradeCode="12345678-1234-1234-1234-123456789013">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="t.cab" EmbedCab="yes"/>
    <Icon Id="t.ico" SourceFile="t.ico"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="t">
          <Component Id="f" Guid="12345678-1234-1234-1234-123456789014">
            <File Id="f" Source="f.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="all" Level="1"><ComponentRef Id="f"/></Feature>
  </Product>
</Wix>
"""


def write_zip(path, members):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6)), data)


class Folder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()


class Source(Folder):
    def test_the_commit_of_git_archives_header(self):
        path = self.dir / "s.tar.gz"
        with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT,
                          pax_headers={"comment": "c0ffee"}) as tar:
            tar.addfile(tarfile.TarInfo("s/"), io.BytesIO())
        self.assertEqual(rebuild.source_commit(path), "c0ffee")


class ReleaseAgain(Folder):
    def test_unsigned_and_alone_with_what_buildinfo_records(self):
        # Each key the releaser exported is left behind, the next one too.
        source = self.dir / "s.tar.gz"
        with tarfile.open(source, "w:gz") as tar:
            info = tarfile.TarInfo("s/scripts/release.sh")
            tar.addfile(info, io.BytesIO())
        record = rebuild.BuildInfo.parse("commit: c\nsource date epoch: 1700000000\n"
                                         "maintainer: M <m@x>\npublishing url: https://r.example/\n")
        exported = {name: "given" for name in ("SIXTEEN_SIGNING_KEY", "SIXTEEN_NEXT_SIGNING_KEY",
                    "SIXTEEN_CODESIGN_CERT", "SIXTEEN_CODESIGN_KEY", "SIXTEEN_REQUIRE_SIGNATURE",
                    "SIXTEEN_PREVIOUS_RELEASE", "SIXTEEN_MAINTAINER", "SIXTEEN_REPOSITORY_URL")}
        runs = []
        # Only what the releaser exported: CI's own variables are not inputs.
        with mock.patch.dict(rebuild.os.environ, {"PATH": os.environ["PATH"], **exported}, clear=True), \
                mock.patch.object(rebuild.subprocess, "run",
                                  lambda *a, **k: runs.append(k["env"]) or subprocess.CompletedProcess(a, 0)), \
                contextlib.redirect_stdout(io.StringIO()):
            out = rebuild.release_again(self.dir, record, source, self.dir / "build")
        self.assertEqual(out, self.dir / "build/s/dist")
        (env,) = runs
        self.assertEqual({k: v for k, v in env.items() if k.startswith("SIXTEEN_")}, {
            "SIXTEEN_MAINTAINER": "M <m@x>", "SIXTEEN_REPOSITORY_URL": "https://r.example/",
            "SIXTEEN_SOURCE_ARCHIVE": str(source), "SIXTEEN_SKIP_TESTS": "1"})
        self.assertEqual(env["SOURCE_DATE_EPOCH"], "1700000000")


class Versions(unittest.TestCase):
    def test_differences(self):
        wanted = {"cmake": "3.25.1-1", "musl-dev:amd64": "1.2.3-1", "gzip": "1.12-1"}
        have = {"cmake": "3.25.1-2", "musl-dev": "1.2.3-1"}
        self.assertEqual(rebuild.version_differences(wanted, have), [
            "cmake: 3.25.1-1 in BUILDINFO, 3.25.1-2 here", "gzip: 1.12-1 in BUILDINFO, not installed here"])
        self.assertTrue(rebuild.same_debian("12.8", "12.11"))
        self.assertFalse(rebuild.same_debian("12.8", "13.1"))


class Compare(Folder):
    def files(self, a, b, name="f"):
        published, again = self.dir / "published", self.dir / "rebuilt"
        for folder in (published, again):
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (published / name).write_bytes(a)
        if b is not None:
            (again / name).write_bytes(b)
        return published / name, again / name

    def rebuild(self, unsign=None, remade=None):
        """What a comparator is given: UNSIGN for executables, REMADE
        ({name: bytes}) for the files made again of the release's own."""
        paths = {}
        for name, data in (remade or {}).items():
            paths[name] = self.dir / "remade" / name
            paths[name].parent.mkdir(parents=True, exist_ok=True)
            paths[name].write_bytes(data)
        return types.SimpleNamespace(tmp=self.dir, kind_of=rebuild.kind_of, unsign=unsign,
                                     remade=paths.get)

    def compare(self, name, a, b, unsign=None, remade=None):
        published, again = self.files(a, b, name)
        return rebuild.compare(name, published, again, self.rebuild(unsign, remade))

    def test_bytes(self):
        self.assertEqual(self.compare("sixteen-1.0.0-linux-x86_64.tar.gz", b"same", b"same"), (True, "identical"))
        self.assertFalse(self.compare("sixteen-1.0.0-linux-x86_64.tar.gz", b"one", b"two")[0])
        self.assertFalse(self.compare("sixteen-1.0.0-linux-x86_64.tar.gz", b"one", None)[0])

    def test_rpm_by_its_digests(self):
        cases = {
            "signed, same digests": ({"published": ["h", "p", "sig"], "rebuilt": ["h", "p", "(none)"]}, True),
            "another payload": ({"published": ["h", "p", "sig"], "rebuilt": ["h", "q", "(none)"]}, False),
            "no digests": ({"published": ["(none)", "(none)", ""], "rebuilt": ["(none)", "(none)", ""]}, False),
        }
        for name in ("sixteen-1.0.0-1.x86_64.rpm", "sixteen-release-1.0.0-1.noarch.rpm"):
            for case, (digests, same) in cases.items():
                with self.subTest(case, name=name):
                    with mock.patch.object(rpm, "digests", lambda path: digests[path.parent.name]):
                        got = self.compare(name, b"signed", b"unsigned")
                    self.assertEqual(got[0], same)

    def test_a_name_of_no_kind_by_its_bytes_alone(self):
        unsign = lambda data: data.removesuffix(b"+signature")  # noqa: E731
        for name in ("notes.msi", "a.rpm"):
            with self.subTest(name=name):
                with mock.patch.object(rpm, "digests", lambda path: ["h", "p", "sig"]):
                    self.assertEqual(self.compare(name, b"msi+signature", b"msi", unsign=unsign),
                                     (False, "differs"))

    def test_zip_with_signatures_taken_off(self):
        unsign = lambda data: data.removesuffix(b"+signature")  # noqa: E731
        published, again = self.dir / "signed.zip", self.dir / "unsigned.zip"
        cases = {
            "signed exe": ([("s/bin/s.exe", b"MZ+signature"), ("s/LICENSE.txt", b"MIT")], True),
            "another exe": ([("s/bin/s.exe", b"MZ2+signature"), ("s/LICENSE.txt", b"MIT")], False),
            "another member": ([("s/bin/s.exe", b"MZ+signature"), ("s/LICENSE.txt", b"BSD")], False),
            "other order": ([("s/LICENSE.txt", b"MIT"), ("s/bin/s.exe", b"MZ+signature")], False),
        }
        write_zip(again, [("s/bin/s.exe", b"MZ"), ("s/LICENSE.txt", b"MIT")])
        for case, (members, same) in cases.items():
            with self.subTest(case):
                write_zip(published, members)
                got = windows_zip.compare(published.name, published, again, self.rebuild(unsign))
                self.assertEqual(got[0], same)

    def test_msi_with_its_signature_taken_off(self):
        unsign = lambda data: data.removesuffix(b"+signature")  # noqa: E731
        self.assertTrue(self.compare("sixteen-1.0.0-windows-x64.msi", b"msi+signature", b"msi", unsign=unsign)[0])
        self.assertFalse(self.compare("sixteen-1.0.0-windows-x64.msi", b"msj+signature", b"msi", unsign=unsign)[0])

    def test_msi_and_manifests_of_a_signed_zip_made_again(self):
        # The rebuild's MSI holds an unsigned program; the release's, the
        # signed one: only the MSI made again of the published zip can match,
        # by its contents, its signature aside.
        unsign = lambda data: data.removesuffix(b"+signature")  # noqa: E731
        contents = lambda path, tmp: path.read_bytes().removesuffix(b"+signature")  # noqa: E731
        installer, scoop = "sixteen-1.0.0-windows-x64.msi", "scoop/sixteen.json"
        cases = [
            (installer, b"msi(signed exe)+signature", {installer: b"msi(signed exe)"}, True),
            (installer, b"msi(signed exe)+signature", {installer: b"msi(other exe)"}, False),
            (installer, b"msi(signed exe)+signature", {}, False),
            (scoop, b"hash of the signed zip", {scoop: b"hash of the signed zip"}, True),
            (scoop, b"hash of the signed zip", {scoop: b"hash of another zip"}, False),
            (scoop, b"hash of the signed zip", {}, False),
            # What is no MSI or manifest is never taken from the release itself.
            ("sixteen-1.0.0-linux-x86_64.tar.gz", b"tar", {"sixteen-1.0.0-linux-x86_64.tar.gz": b"tar"}, False),
        ]
        for name, published, remade, same in cases:
            with self.subTest(name=name, remade=remade), mock.patch.object(msi, "contents", contents):
                got = self.compare(name, published, b"made of the unsigned program", unsign=unsign,
                                   remade=remade)
                self.assertEqual(got[0], same)

    def test_msi_contents_leave_out_the_signature(self):
        if not shutil.which("msidump") or not shutil.which("wixl"):
            self.skipTest("no msitools here")
        wxs = self.dir / "p.wxs"
        wxs.write_text(MINIMAL_WXS)
        (self.dir / "f.txt").write_text("16\n")
        (self.dir / "t.ico").write_bytes(b"icon")
        subprocess.run(["wixl", "-o", str(self.dir / "p.msi"), str(wxs)], check=True, cwd=self.dir,
                       capture_output=True)
        # Nothing is left in the folder it is run in (msidump writes the
        # icons there too).
        caller = self.dir / "caller"
        caller.mkdir()
        here = os.getcwd()
        os.chdir(caller)
        try:
            plain = msi.contents(self.dir / "p.msi", self.dir)
        finally:
            os.chdir(here)
        self.assertEqual(list(caller.iterdir()), [])
        self.assertIn("_Streams/\x05SummaryInformation", plain)
        self.assertIn("_Streams/Icon.t.ico", plain)
        self.assertIn("File.idt", plain)
        # A signature stream added is left out; any other stream is not.
        for stream, same in (("\x05DigitalSignature", True), ("\x05MsiDigitalSignatureEx", True),
                             ("\x05Other", False)):
            with self.subTest(stream=stream):
                signed = self.dir / f"{stream[1:]}.msi"
                shutil.copyfile(self.dir / "p.msi", signed)
                (self.dir / "stream").write_bytes(b"bytes")
                subprocess.run(["msibuild", str(signed), "-a", stream, str(self.dir / "stream")],
                               check=True, capture_output=True)
                self.assertEqual(msi.contents(signed, self.dir) == plain, same)

    def test_sbom_made_again_from_the_release(self):
        name = "sixteen-1.0.0.cdx.json"
        for remade, same in (({name: b"signed"}, True), ({name: b"other"}, False), ({}, False)):
            with self.subTest(remade=remade):
                self.assertEqual(self.compare(name, b"signed", b"unsigned", remade=remade)[0], same)

    def test_a_kind_added_to_the_table_is_compared_by_its_module(self):
        # A made-up kind whose signature is a suffix: rebuild.py knows
        # nothing of it.
        def compare(name, published, rebuilt, rebuild):
            same = published.read_bytes().removesuffix(b"+sig") == rebuilt.read_bytes()
            return same, "made-up: signature taken off" if same else "made-up: differs"
        added = release_files.Kind("made-up package", ("sixteen-{version}.pkg",), "x", (),
                                   behaviour=types.SimpleNamespace(compare=compare, remake=None))
        with mock.patch.object(release_files, "KINDS", release_files.KINDS + (added,)):
            self.assertEqual(self.compare("sixteen-1.0.0.pkg", b"p+sig", b"p"),
                             (True, "made-up: signature taken off"))
            self.assertEqual(self.compare("sixteen-1.0.0.pkg", b"q+sig", b"p"), (False, "made-up: differs"))
            self.assertEqual(self.compare("sixteen-1.0.0.pkg", b"p", b"p"), (True, "identical"))
        self.assertEqual(self.compare("sixteen-1.0.0.pkg", b"p+sig", b"p"), (False, "differs"))

    def test_buildinfo(self):
        base = "commit: c\n[t]\ndebian: 12.8\npackage: cmake 3.25.1-1\nfile: {}  a.tar.gz\n"
        one, other = "a" * 64, "b" * 64
        cases = {
            "the same": (base.format(one), base.format(one), True, "identical"),
            "other tools": (base.format(one), base.format(one).replace("3.25.1-1", "3.25.1-2"), True,
                            "identical in what was made; the tools' versions differ:\n"
                            "-[t] package: cmake 3.25.1-1\n+[t] package: cmake 3.25.1-2"),
            "another file": (base.format(one), base.format(other), False, None),
        }
        for case, (a, b, same, what) in cases.items():
            with self.subTest(case):
                got = build_record.compare_text(a, b)
                self.assertEqual(got[0], same)
                if what:
                    self.assertEqual(got[1], what)


class Remade(Folder):
    def test_each_remake_runs_once_for_every_kind_that_shares_it(self):
        runs = []

        def remake(rebuild):
            runs.append(rebuild)
            return {"a.msi": self.dir / "a.msi", "winget/a.yaml": self.dir / "a.yaml"}
        kinds = {"a.msi": remake, "winget/a.yaml": remake, "b.msi": remake, "a.tar.gz": None}
        kind_of = lambda name: (types.SimpleNamespace(behaviour=types.SimpleNamespace(remake=kinds[name]))  # noqa: E731
                                if name in kinds else None)
        rebuild = release_kinds.Rebuild(self.dir, self.dir, None, None, kind_of)
        self.assertEqual([rebuild.remade(n) for n in ("a.msi", "winget/a.yaml", "b.msi", "a.tar.gz", "NOTES")],
                         [self.dir / "a.msi", self.dir / "a.yaml", None, None, None])
        self.assertEqual(runs, [rebuild])


@unittest.skipUnless(all(shutil.which(t) for t in ("gpg", "makepkg", "bsdtar", "fakeroot", "zstd", "unshare")),
                     "gpg and makepkg make the keyring package")
class KeyringMadeAgain(unittest.TestCase):
    """pacman's keyring package, made with a throwaway key, then made again
    of the public key alone, as an unsigned rebuild makes it."""
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, str(Path(__file__).resolve().parent))
        import gpg_home
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        top = Path(cls.tmp.name)
        cls.home = gpg_home.make(cls, top)
        for name in ("release", "other"):
            cls.gpg("--passphrase", "", "--quick-gen-key", f"{name} <{name}@example.invalid>", "ed25519",
                    "sign", "1d")
        cls.dist = top / "dist"
        cls.dist.mkdir()
        keys = top / "keys.gpg"
        keys.write_bytes(cls.gpg("--export", "--export-options", "export-minimal", "release@example.invalid",
                                 text=False))
        (cls.dist / "sixteen-signing-key.asc").write_bytes(cls.gpg(
            "--armor", "--export", "--export-options", "export-minimal", "release@example.invalid", text=False))
        (top / "work").mkdir()
        import keyring_packages
        with contextlib.redirect_stdout(io.StringIO()):
            cls.name = keyring_packages.pacman_keyring(
                top / "work", cls.dist, ("1.0.0", "1"), keys, "MIT", "https://e.invalid", "M <m@e.invalid>",
                1700000000)

    @classmethod
    def gpg(cls, *args, text=True):
        return subprocess.run(["gpg", "--homedir", str(cls.home), "--batch", *args], check=True,
                              capture_output=True, text=text).stdout

    def compare(self, dist):
        info = types.SimpleNamespace(value={"publishing url": "https://e.invalid/",
                                            "source date epoch": "1700000000"}.get)
        with tempfile.TemporaryDirectory() as work:
            again = release_kinds.Rebuild(dist, Path(work), info, None, rebuild.kind_of, say=lambda line: None)
            with contextlib.redirect_stdout(io.StringIO()):
                return rebuild.compare(self.name, dist / self.name, Path(work) / "none", again)

    def test_made_again_of_the_public_key_alone(self):
        self.assertEqual(self.compare(self.dist),
                         (True, "identical to the one made again of the release's public key"))

    def test_another_key_is_another_package(self):
        with tempfile.TemporaryDirectory() as tmp:
            other = Path(tmp) / "dist"
            shutil.copytree(self.dist, other)
            (other / "sixteen-signing-key.asc").write_text(self.gpg("--armor", "--export", "other@example.invalid"))
            self.assertFalse(self.compare(other)[0])


class SameAsRemade(unittest.TestCase):
    """The comparator of the kinds that a rebuild makes again of the
    published files."""

    def test_made_again_alike_other_or_not_at_all(self):
        with tempfile.TemporaryDirectory() as tmp:
            published, alike, other = (Path(tmp) / name for name in ("published", "alike", "other"))
            published.write_bytes(b"16\n")
            alike.write_bytes(b"16\n")
            other.write_bytes(b"17\n")
            compare = release_kinds.same_as_remade("its parts")
            for remade, expected in [(alike, (True, "identical to the one made again of its parts")),
                                     (other, (False, "differs")),
                                     (None, (False, "differs: not made again"))]:
                with self.subTest(remade=remade):
                    rebuild_of = types.SimpleNamespace(remade=lambda name, made=remade: made)
                    self.assertEqual(compare("x", published, None, rebuild_of), expected)


if __name__ == "__main__":
    unittest.main()
