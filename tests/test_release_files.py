"""Unit tests of scripts/release_files.py: the table of the kinds of release file."""
import contextlib
import io
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path
from unittest import mock

import gpg_home

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import release_files  # noqa: E402
import release_kinds  # noqa: E402
from release_kinds.signatures import Trust  # noqa: E402

# A file of each kind, as a release of its version names it, and the kind.
EXAMPLES = {
    "sixteen-1.0.0.tar.gz": "source archive",
    "sixteen-1.0.0.tar.gz.asc": "source archive signature",
    "sixteen-1.0.0-linux-x86_64.tar.gz": "archive",
    "sixteen-1.0.0-linux-armhf.tar.gz": "archive",
    "sixteen-1.0.0-windows-x64.zip": "zip",
    "sixteen_1.0.0-1_amd64.deb": "deb",
    "sixteen-1.0.0-1.x86_64.rpm": "rpm",
    "sixteen-1.0.0-1.armv7hl.rpm": "rpm",
    "sixteen-1.0.0-windows-x86.msi": "Windows Installer package",
    "sixteen-1.0.0-oci.tar": "container image",
    "winget/sixteen.sixteen.yaml": "winget manifests",
    "winget/sixteen.sixteen.installer.yaml": "winget manifests",
    "winget/sixteen.sixteen.locale.en-US.yaml": "winget manifests",
    "scoop/sixteen.json": "scoop manifest",
    "sixteen-1.0.0.cdx.json": "SBOM",
    "install.sh": "install script",
    "BUILDINFO": "build record",
    "SHA256SUMS": "checksums",
    "SHA256SUMS.asc": "checksums' signature",
    "sixteen-signing-key.asc": "public key",
    "sixteen-archive-keyring_1.0.0-1_all.deb": "apt keyring package",
    "sixteen-release-1.0.0-1.noarch.rpm": "dnf release package",
    "sixteen.sources": "apt source",
    "sixteen.repo": "dnf repository file",
    "apt/pool/main/sixteen_0.9.0-1_amd64.deb": "apt pool",
    "apt/pool/main/sixteen-archive-keyring_1.0.0-1_all.deb": "apt pool",
    "apt/dists/stable/Release": "apt repository",
    "apt/dists/stable/InRelease": "apt repository",
    "apt/dists/stable/Release.gpg": "apt repository",
    "apt/dists/stable/main/binary-amd64/Packages": "apt repository",
    "apt/dists/stable/main/binary-armhf/Packages.gz": "apt repository",
    "apt/dists/stable/main/binary-s390x/Packages.xz": "apt repository",
    "rpm/x86_64/sixteen-1.0.0-1.x86_64.rpm": "rpm pool",
    "rpm/armhfp/sixteen-release-1.0.0-1.noarch.rpm": "rpm pool",
    "rpm/x86_64/repodata/repomd.xml": "rpm repository",
    "rpm/x86_64/repodata/repomd.xml.asc": "rpm repository",
    "rpm/x86_64/repodata/0123abcd-primary.xml.zst": "rpm repository",
    "sixteen-1.0.0-1-x86_64.pkg.tar.zst": "Arch Linux package",
    "sixteen-1.0.0-1-armv7h.pkg.tar.zst": "Arch Linux package",
    "sixteen-1.0.0-1-x86_64.pkg.tar.zst.sig": "Arch Linux package signature",
    "sixteen-keyring-1.0.0-1-any.pkg.tar.zst.sig": "Arch Linux package signature",
    "sixteen-keyring-1.0.0-1-any.pkg.tar.zst": "pacman keyring package",
    "aur/sixteen-bin/PKGBUILD": "AUR package",
    "aur/sixteen-bin/.SRCINFO": "AUR package",
    "aur/sixteen/PKGBUILD": "AUR package",
    "aur/sixteen/.SRCINFO": "AUR package",
    "pacman/x86_64/sixteen-0.9.0-1-x86_64.pkg.tar.zst": "pacman pool",
    "pacman/aarch64/sixteen-keyring-1.0.0-1-any.pkg.tar.zst": "pacman pool",
    "pacman/x86_64/sixteen-0.9.0-1-x86_64.pkg.tar.zst.sig": "pacman pool signature",
    "pacman/x86_64/sixteen.db": "pacman repository",
    "pacman/x86_64/sixteen.db.sig": "pacman repository",
    "pacman/riscv64/sixteen.files": "pacman repository",
    "pacman/riscv64/sixteen.files.sig": "pacman repository",
}
# Near misses: no kind may claim them.
STRAYS = (
    "NOTES", "sixteen-1.0.0-rc1.tar.gz", "sixteen-1.0.0-linux-x86_64.tar", "sixteen-x.tar.gz",
    "sixteen-1.0.0-windows-x64.exe", "sixteen-1.0.0-macos.zip", "other_1.0.0-1_amd64.deb",
    "sixteen-1.0.0-1.x86_64.rpm.tmp", "Release.tmp", "sixteen.sources~", "sub/BUILDINFO",
    "apt/pool/main/extra/sixteen_1.0.0-1_amd64.deb", "apt/dists/stable/main/binary-amd64/Contents",
    "rpm/sixteen-1.0.0-1.x86_64.rpm", "rpm/x86_64/repodata/notes", "winget/other.yaml",
    "scoop/other.json", "releases/install.sh", "install.sh.tmp",
    # repo-add's own names, which the release leaves out, and its symlinks' targets.
    "pacman/x86_64/sixteen.db.tar.gz", "pacman/x86_64/sixteen.files.tar.gz.sig",
    "pacman/x86_64/sixteen.db.tar.gz.old", "pacman/sixteen.db", "pacman/x86_64/other.db",
    "pacman/x86_64/extra/sixteen-1.0.0-1-x86_64.pkg.tar.zst", "sixteen-keyring-1.0.0-1-x86_64.pkg.tar.zst",
    "sixteen-1.0.0-1-x86_64.pkg.tar.xz", "aur/sixteen-bin/sixteen.tar.gz", "aur/other/PKGBUILD",
)


def tree(folder, paths):
    for path in paths:
        (Path(folder) / path).parent.mkdir(parents=True, exist_ok=True)
        (Path(folder) / path).write_bytes(b"x")


def run(*argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = release_files.main([str(a) for a in argv])
    return status, out.getvalue(), err.getvalue()


class Patterns(unittest.TestCase):
    def test_every_kind_has_an_example(self):
        self.assertEqual(set(EXAMPLES.values()), {k.name for k in release_files.KINDS})

    def test_each_example_is_of_its_kind_alone(self):
        for path, name in EXAMPLES.items():
            with self.subTest(path=path):
                self.assertEqual([k.name for k in release_files.kinds_of(path)], [name])

    def test_other_versions_are_the_same_kinds(self):
        for path, name in EXAMPLES.items():
            other = path.replace("1.0.0", "12.3.45.6")
            with self.subTest(path=other):
                self.assertEqual(release_files.kind_of(other).name, name)

    def test_strays_are_unclaimed_and_named(self):
        for path in STRAYS:
            with self.subTest(path=path):
                with self.assertRaisesRegex(release_files.Unclaimed, f"^{re.escape(path)}: no kind"):
                    release_files.kind_of(path)

    def test_two_kinds_claiming_a_file_is_an_error(self):
        twice = release_files.KINDS + (release_files.Kind("again", ("BUILDINFO",), "x", ()),)
        with self.assertRaisesRegex(release_files.Unclaimed, "more than one kind: build record, again"):
            release_files.kind_of("BUILDINFO", twice)


class Table(unittest.TestCase):
    def test_its_makers_and_tests_are_in_the_tree(self):
        for kind in release_files.KINDS:
            for path in (kind.maker, *kind.tests):
                with self.subTest(kind=kind.name, path=path):
                    self.assertTrue((TOP / path).is_file())
            with self.subTest(kind=kind.name):
                self.assertTrue(kind.tests)

    def test_each_kinds_tests_run(self):
        # A unit test module runs by its name (tests/CMakeLists.txt lists
        # test_*.py); any other test is named where ctest or CI runs it.
        where = (TOP / "tests/CMakeLists.txt").read_text() + (TOP / ".ci/run").read_text()
        for kind in release_files.KINDS:
            for path in kind.tests:
                if not re.fullmatch(r"tests/test_\w+\.py", path):
                    with self.subTest(kind=kind.name, path=path):
                        self.assertTrue(Path(path).name in where, f"{path} runs nowhere")

    def test_its_signers_and_repositories_are_known(self):
        for kind in release_files.KINDS:
            with self.subTest(kind=kind.name):
                self.assertIn(kind.signer, (None, *release_files.SIGNERS))
                self.assertIn(kind.repository, (None, *release_files.REPOSITORIES))

    def test_what_cpack_makes_lies_in_dist_itself(self):
        for kind in release_files.KINDS:
            if kind.cpack:
                with self.subTest(kind=kind.name):
                    self.assertFalse([p for p in kind.patterns if "/" in p])

    def test_each_kinds_module_has_each_behaviour(self):
        # What a module leaves out is a plain file's.
        self.assertIs(release_files.KINDS[0].behaviour.purl, release_kinds.no_purl)
        for kind in release_files.KINDS:
            with self.subTest(kind=kind.name, module=kind.behaviour.__name__):
                self.assertTrue(kind.behaviour.__name__.startswith("release_kinds."))
                self.assertTrue(callable(kind.behaviour.compare))
                self.assertTrue(callable(kind.behaviour.programs))
                self.assertTrue(kind.behaviour.remake is None or callable(kind.behaviour.remake))

    def test_a_file_its_signer_changes_is_compared_by_more_than_its_bytes(self):
        # SHA256SUMS.asc and the repositories' signatures sit beside what
        # they sign; these signers write into the file itself.
        inside = ("rpmsign", "authenticode", "authenticode-in-zip")
        for kind in release_files.KINDS:
            if kind.signer in inside:
                with self.subTest(kind=kind.name):
                    self.assertIsNot(kind.behaviour.compare, release_kinds.differs)

    def test_what_the_sbom_calls_alike_holds_its_programs_alike(self):
        readers = {}
        for kind in release_files.KINDS:
            if kind.sbom:
                readers.setdefault(kind.sbom, set()).add(kind.behaviour.programs)
        self.assertEqual({label: len(r) for label, r in readers.items() if len(r) != 1}, {})

    def test_a_targets_archive_is_of_cpack_and_holds_a_program(self):
        archives = [k for k in release_files.KINDS if k.target_archive]
        self.assertTrue(archives)
        for kind in archives:
            with self.subTest(kind=kind.name):
                self.assertTrue(kind.cpack)
                self.assertIsNot(kind.behaviour.programs, release_kinds.no_programs)

    def test_the_signers_signing_asks_for_are_the_tables(self):
        script = (TOP / "scripts/signing.py").read_text()
        asked = set(re.findall(r"\bsigned_by\(\"([a-z-]+)\"", script))
        self.assertTrue(asked)
        self.assertLessEqual(asked, set(release_files.SIGNERS))


class Commands(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dist = Path(self.tmp.name) / "dist"
        tree(self.dist, EXAMPLES)

    def tearDown(self):
        self.tmp.cleanup()

    def test_check_passes_a_release_of_known_kinds(self):
        status, out, err = run("check", self.dist)
        self.assertEqual((status, err), (0, ""))
        self.assertIn(f"each of its {len(EXAMPLES)} files", out)

    def test_check_names_every_unclaimed_file_folders_too(self):
        tree(self.dist, ("NOTES", "apt/dists/stable/main/binary-amd64/Contents"))
        status, out, err = run("check", self.dist)
        self.assertEqual(status, 1)
        self.assertEqual(err.splitlines(), [
            "release_files.py: NOTES: no kind of release file claims it (scripts/release_files.py)",
            "release_files.py: apt/dists/stable/main/binary-amd64/Contents: no kind of release "
            "file claims it (scripts/release_files.py)"])

    def test_list_by_signer_and_repository(self):
        cases = {
            ("--signed-by", "rpmsign"): ["sixteen-1.0.0-1.armv7hl.rpm", "sixteen-1.0.0-1.x86_64.rpm",
                                         "sixteen-release-1.0.0-1.noarch.rpm"],
            ("--signed-by", "authenticode"): ["sixteen-1.0.0-windows-x86.msi"],
            ("--signed-by", "authenticode-in-zip"): ["sixteen-1.0.0-windows-x64.zip"],
            ("--repository", "apt"): sorted(p for p, k in EXAMPLES.items()
                                            if k in ("deb", "apt keyring package", "apt pool")),
            ("--repository", "rpm"): sorted(p for p, k in EXAMPLES.items()
                                            if k in ("rpm", "dnf release package", "rpm pool")),
            ("--repository", "pacman"): sorted(p for p, k in EXAMPLES.items() if k in (
                "Arch Linux package", "Arch Linux package signature", "pacman keyring package",
                "pacman pool", "pacman pool signature")),
            ("--signed-by", "openpgp-armoured"): ["sixteen-1.0.0.tar.gz"],
            ("--signed-by", "openpgp-beside"): sorted(p for p, k in EXAMPLES.items() if k in (
                "Arch Linux package", "pacman keyring package", "pacman pool")),
        }
        tree(self.dist, ("NOTES.rpm",))
        for option, expected in cases.items():
            with self.subTest(option=option):
                status, out, _ = run("list", self.dist, *option)
                self.assertEqual(status, 0)
                self.assertEqual(out.splitlines(), [str(self.dist / p) for p in expected])

    def test_packed_gives_cpacks_packages_and_names_any_other_file(self):
        packs = Path(self.tmp.name) / "packs"
        made = ["sixteen-1.0.0-1.x86_64.rpm", "sixteen-1.0.0-linux-x86_64.tar.gz",
                "sixteen_1.0.0-1_amd64.deb"]
        tree(packs, made + ["_CPack_Packages/Linux/TGZ/install_manifest.txt"])
        status, out, err = run("packed", packs)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), [str(packs / p) for p in made])
        tree(packs, ("sixteen-1.0.0-linux-x86_64.tar.gz.sha256", "sixteen-1.0.0-windows-x64.msi"))
        status, out, err = run("packed", packs)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err.splitlines(), [
            "release_files.py: sixteen-1.0.0-linux-x86_64.tar.gz.sha256: no kind of release file "
            "claims it (scripts/release_files.py)",
            "release_files.py: sixteen-1.0.0-windows-x64.msi: cpack made it, but the kind that "
            "claims it, Windows Installer package, comes from scripts/windows_installer.py"])

    def test_kind_names_each_paths_kind(self):
        status, out, err = run("kind", "BUILDINFO", "NOTES", "scoop/sixteen.json")
        self.assertEqual(status, 1)
        self.assertEqual(out.splitlines(), ["BUILDINFO: build record", "scoop/sixteen.json: scoop manifest"])
        self.assertIn("NOTES: no kind", err)


class Verify(unittest.TestCase):
    """Each signer's check, chosen by the table: stand-ins, then the real
    tools with throwaway keys."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dist = Path(self.tmp.name) / "dist"
        tree(self.dist, EXAMPLES)

    def test_each_signed_file_by_its_signers_check(self):
        checks = {name: (lambda path, trust, name=name: (path.suffix != ".bad", name))
                  for name in release_files.SIGNERS}
        # A repository's index files hold no signature of their own.
        checks["openpgp-repository"] = lambda path, trust: None
        signers = {name: release_files.Signer("", check) for name, check in checks.items()}
        with mock.patch.dict(release_files.SIGNERS, signers):
            found = release_files.verify(self.dist, None)
            self.assertEqual(found, [(p, True, k.signer) for p in release_files.files(self.dist)
                                     for k in [release_files.kind_of(p)]
                                     if k.signer and k.signer != "openpgp-repository"])
            status, out, err = run("verify", self.dist, "keys.asc")
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(out.splitlines()[-1], f"== {self.dist}: each of its {len(found)} signatures is good")
            self.assertIn("ok: sixteen-1.0.0-1.x86_64.rpm: rpmsign", out)
            release_files.SIGNERS["rpmsign"] = release_files.Signer("", lambda path, trust: (False, "rpm -K: no"))
            status, out, err = run("verify", self.dist, "keys.asc")
            self.assertEqual(status, 1)
            self.assertIn("FAIL: sixteen-1.0.0-1.x86_64.rpm: rpm -K: no", out)
            self.assertIn(f"3 of the {len(found)} signatures", err)
        # No signature at all is no good release.
        empty = Path(self.tmp.name) / "empty"
        tree(empty, ("BUILDINFO",))
        self.assertEqual(run("verify", empty, "keys.asc")[0], 1)


@unittest.skipUnless(shutil.which("gpg") and shutil.which("gpgv"), "no gpg here")
class RealSignatures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.top = top = Path(cls.tmp.name)
        cls.home = gpg_home.make(cls, top)
        for name in ("release", "other"):
            cls.gpg("--passphrase", "", "--quick-gen-key", f"{name} <{name}@example.invalid>",
                    "ed25519", "sign", "1d")
            (top / f"{name}.asc").write_text(cls.gpg("--armor", "--export", f"{name}@example.invalid"))
        cls.dist = top / "dist"
        stable = cls.dist / "apt/dists/stable"
        tree(cls.dist, ("BUILDINFO", "apt/dists/stable/Release", "apt/dists/stable/main/binary-amd64/Packages",
                        "sixteen-1.0.0.tar.gz"))
        (cls.dist / "SHA256SUMS").write_text(f"{'0' * 64}  BUILDINFO\n")
        sign = ("--local-user", "release@example.invalid", "--output")
        source = cls.dist / "sixteen-1.0.0.tar.gz"
        cls.gpg("--armor", *sign, f"{source}.asc", "--detach-sign", str(source))
        cls.gpg("--armor", *sign, str(cls.dist / "SHA256SUMS.asc"), "--detach-sign", str(cls.dist / "SHA256SUMS"))
        cls.gpg("--armor", *sign, str(stable / "Release.gpg"), "--detach-sign", str(stable / "Release"))
        cls.gpg(*sign, str(stable / "InRelease"), "--clearsign", str(stable / "Release"))

    @classmethod
    def gpg(cls, *args):
        return subprocess.run(["gpg", "--homedir", str(cls.home), "--batch", *args], check=True,
                              capture_output=True, text=True).stdout

    def verify(self, folder, keys, cert=None):
        with tempfile.TemporaryDirectory() as work:
            return {p: good for p, good, _ in release_files.verify(folder, Trust(keys, cert, Path(work)))}

    def test_openpgp_by_the_key_alone(self):
        signed = {"SHA256SUMS": True, "apt/dists/stable/InRelease": True, "apt/dists/stable/Release.gpg": True,
                  "sixteen-1.0.0.tar.gz": True}
        self.assertEqual(self.verify(self.dist, self.top / "release.asc"), signed)
        self.assertEqual(self.verify(self.dist, self.top / "other.asc"), dict.fromkeys(signed, False))
        changed = self.top / "changed"
        shutil.copytree(self.dist, changed)
        with open(changed / "apt/dists/stable/Release", "a") as f:
            f.write("Suite: other\n")
        with open(changed / "SHA256SUMS", "a") as f:
            f.write(f"{'1' * 64}  b.deb\n")
        with open(changed / "sixteen-1.0.0.tar.gz", "a") as f:
            f.write("more")
        self.assertEqual(self.verify(changed, self.top / "release.asc"),
                         {**signed, "SHA256SUMS": False, "apt/dists/stable/Release.gpg": False,
                          "sixteen-1.0.0.tar.gz": False})
        (changed / "sixteen-1.0.0.tar.gz.asc").unlink()
        self.assertFalse(self.verify(changed, self.top / "release.asc")["sixteen-1.0.0.tar.gz"])
        shutil.rmtree(changed)

    @unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl")
                         and shutil.which("x86_64-w64-mingw32-gcc"), "no osslsigncode or MinGW-w64 here")
    def test_authenticode_inside_a_zip_by_the_certificate_authority(self):
        work = self.top / "code"
        work.mkdir()
        (work / "m.c").write_text("int main(void) { return 0; }\n")
        subprocess.run(["x86_64-w64-mingw32-gcc", "-o", str(work / "m.exe"), str(work / "m.c")], check=True)
        for name in ("code", "other"):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-subj", f"/CN=sixteen {name} test", "-addext", "extendedKeyUsage=codeSigning",
                            "-keyout", str(work / f"{name}.key"), "-out", str(work / f"{name}.pem")],
                           check=True, capture_output=True)
        subprocess.run(["osslsigncode", "sign", "-certs", str(work / "code.pem"), "-key", str(work / "code.key"),
                        "-h", "sha256", "-in", str(work / "m.exe"), "-out", str(work / "signed.exe")],
                       check=True, capture_output=True)
        dist = self.top / "windows"
        dist.mkdir()
        name = "sixteen-1.0.0-windows-x64.zip"
        for zip_name, exe in ((name, "signed.exe"), (name.replace("x64", "x86"), "m.exe")):
            with zipfile.ZipFile(dist / zip_name, "w") as z:
                z.write(work / exe, "s/bin/sixteen.exe")
        self.assertEqual(self.verify(dist, self.top / "release.asc", work / "code.pem"),
                         {name: True, name.replace("x64", "x86"): False})
        self.assertEqual(self.verify(dist, self.top / "release.asc", work / "other.pem"),
                         {name: False, name.replace("x64", "x86"): False})


if __name__ == "__main__":
    unittest.main()
