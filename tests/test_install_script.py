"""Unit tests of scripts/install_script.py, which writes a release's
install.sh: what it writes into the template, of which files, and what it
refuses; then the script it makes, run by sh for its help."""
import hashlib
import io
import contextlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock
from pathlib import Path

import gpg_home

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import install_script  # noqa: E402

MACHINES = ("x86_64", "aarch64", "mips64el")


def release(folder, version="1.2.3", machines=MACHINES, extra=()):
    folder.mkdir(parents=True, exist_ok=True)
    for name in [f"sixteen-{version}-linux-{m}.tar.gz" for m in machines] + list(extra):
        (folder / name).write_bytes(name.encode())
    return folder


def variable(text, name):
    """The value of NAME='...' in the script, its lines joined."""
    start = text.index(f"\n{name}='") + len(name) + 3
    return text[start:text.index("'", start)]


class Script(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_it_holds_the_version_url_and_each_linux_archives_hash(self):
        dist = release(self.tmp / "dist", extra=["sixteen-1.2.3-windows-x64.zip", "sixteen-1.2.3.tar.gz",
                                                  "sixteen_1.2.3-1_amd64.deb"])
        text = install_script.script(dist, "http://127.0.0.1:8/mirror")
        self.assertEqual(variable(text, "version"), "1.2.3")
        self.assertEqual(variable(text, "url"), "http://127.0.0.1:8/mirror/")
        self.assertEqual(variable(text, "fingerprints"), "")
        self.assertEqual(variable(text, "archives").splitlines(), [
            f"{hashlib.sha256(n.encode()).hexdigest()}  {n}"
            for n in sorted(f"sixteen-1.2.3-linux-{m}.tar.gz" for m in MACHINES)])
        self.assertNotIn("@", variable(text, "archives"))

    def test_the_url_defaults_to_the_publishing_base(self):
        dist = release(self.tmp / "dist")
        with mock.patch.dict("os.environ", {"SIXTEEN_REPOSITORY_URL": "https://mirror.example/s"}):
            self.assertEqual(variable(install_script.script(dist), "url"), "https://mirror.example/s/")

    def test_what_it_refuses(self):
        cases = {
            "two versions": (release(self.tmp / "two", extra=["sixteen-1.2.4-linux-x86_64.tar.gz"]), None,
                             r"not one version among its Linux archives: \['1.2.3', '1.2.4'\]"),
            "no archive": (release(self.tmp / "none", machines=()), None, "none"),
            "a machine the installer maps nothing to": (
                release(self.tmp / "glibc", machines=("x86_64", "x86_64-glibc", "sparc64")), None,
                r"maps no `uname -m` to sparc64, x86_64-glibc"),
            "a quote in the URL": (release(self.tmp / "q"), "http://a/'b", "no quote"),
            "a URL of another scheme": (release(self.tmp / "f"), "file:///srv/www", "http:// or https://"),
        }
        for what, (dist, url, error) in cases.items():
            with self.subTest(what):
                with self.assertRaisesRegex(install_script.Failed, error):
                    install_script.script(dist, url or "https://example.org/")

    def test_a_template_without_its_placeholders_is_refused(self):
        dist = release(self.tmp / "dist")
        template = install_script.TEMPLATE.read_text().replace("@FINGERPRINTS@", "")
        with self.assertRaisesRegex(install_script.Failed, "no @FINGERPRINTS@"):
            install_script.script(dist, "https://example.org/", template)

    def test_main_writes_dist_install_sh_or_says_why_not(self):
        dist = release(self.tmp / "dist")
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            self.assertEqual(install_script.main([str(dist), "--url", "https://example.org"]), 0)
        self.assertIn("sixteen 1.2.3, its 3 Linux archives' SHA-256, no key (unsigned)", out.getvalue())
        self.assertEqual((dist / "install.sh").read_text(), install_script.script(dist, "https://example.org"))
        release(dist, "2.0.0")
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            self.assertEqual(install_script.main([str(dist), "--url", "https://example.org"]), 1)
        self.assertIn("install_script.py: ", err.getvalue())

    def test_the_script_is_sh_and_says_its_version_in_its_help(self):
        dist = release(self.tmp / "dist")
        with contextlib.redirect_stdout(io.StringIO()):
            script = install_script.write(dist, "https://example.org/")
        for shell in ("sh", "dash", "bash", "busybox"):
            if not shutil.which(shell):
                continue
            with self.subTest(shell=shell):
                command = [shell, "sh"] if shell == "busybox" else [shell]
                done = subprocess.run([*command, str(script), "--help"], capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertIn("Installs sixteen 1.2.3 for Linux", done.stdout)
                done = subprocess.run([*command, str(script), "--version", "1.x"], capture_output=True, text=True)
                self.assertEqual(done.returncode, 1)
                self.assertIn("a version is numbers and dots", done.stderr)


@unittest.skipUnless(shutil.which("gpg"), "no gpg here")
class Signed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(tmp.cleanup)
        cls.top = Path(tmp.name)
        cls.home = gpg_home.make(cls, cls.top)
        cls.fingerprints = []
        for name in ("release", "next"):
            cls.gpg("--passphrase", "", "--quick-gen-key", f"{name} <{name}@example.invalid>", "ed25519", "sign", "1d")
            colons = cls.gpg("--with-colons", "--list-keys", f"{name}@example.invalid")
            cls.fingerprints.append(next(l.split(":")[9] for l in colons.splitlines() if l.startswith("fpr:")))

    @classmethod
    def gpg(cls, *args):
        return subprocess.run(["gpg", "--homedir", str(cls.home), "--batch", *args], check=True,
                              capture_output=True, text=True).stdout

    def test_it_holds_each_keys_fingerprint_of_the_releases_key_file(self):
        dist = release(self.top / "dist")
        for names, expected in ((["release@example.invalid"], self.fingerprints[:1]),
                                (["release@example.invalid", "next@example.invalid"], self.fingerprints)):
            with self.subTest(keys=names):
                (dist / "sixteen-signing-key.asc").write_text(self.gpg("--armor", "--export", *names))
                self.assertEqual(variable(install_script.script(dist, "https://example.org/"), "fingerprints"),
                                 " ".join(expected))

    def test_a_rebuild_takes_the_signed_script_for_the_one_made_again_of_the_release(self):
        # The rebuild is unsigned: its install.sh holds no fingerprint.
        import release_kinds
        from release_kinds import install_sh
        dist, rebuilt = release(self.top / "published"), release(self.top / "rebuilt")
        (dist / "sixteen-signing-key.asc").write_text(self.gpg("--armor", "--export", "release@example.invalid"))
        (dist / "install.sh").write_text(install_script.script(dist, "https://example.org/s/"))
        (rebuilt / "install.sh").write_text(install_script.script(rebuilt, "https://example.org/s/"))
        work = self.top / "work"
        for url, same in (("https://example.org/s/", True), ("https://elsewhere.example/", False)):
            with self.subTest(url=url):
                shutil.rmtree(work, ignore_errors=True)
                work.mkdir()
                info = mock.Mock()
                info.value.side_effect = {"publishing url": url}.get
                rebuild = release_kinds.Rebuild(dist, work, info, None,
                                                lambda name: install_script.release_files.kind_of(name))
                self.assertEqual(install_sh.compare("install.sh", dist / "install.sh", rebuilt / "install.sh",
                                                    rebuild)[0], same)

    def test_a_key_file_with_no_key_is_refused(self):
        dist = release(self.top / "empty")
        (dist / "sixteen-signing-key.asc").write_text("")
        with self.assertRaisesRegex(install_script.Failed, "no key in it|gpg --show-keys"):
            install_script.script(dist, "https://example.org/")


if __name__ == "__main__":
    unittest.main()
