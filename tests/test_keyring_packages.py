"""Unit tests of scripts/keyring_packages.py: what points a system at the
repositories, the one version the packages take, and, with a throwaway
key, the two packages as apt and rpm read them."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import keyring_packages  # noqa: E402
import signing  # noqa: E402


class Texts(unittest.TestCase):
    def test_the_apt_source_trusts_the_keyring_alone(self):
        self.assertEqual(keyring_packages.apt_source("file:///s").splitlines(), [
            "Types: deb", "URIs: file:///s/apt", "Suites: stable", "Components: main",
            "Signed-By: /usr/share/keyrings/sixteen-archive-keyring.gpg"])

    def test_the_dnf_repository_checks_everything_and_fails_unread(self):
        lines = keyring_packages.dnf_repository("https://e.invalid/x").splitlines()
        self.assertIn("baseurl=https://e.invalid/x/rpm/$basearch", lines)
        for line in ("gpgcheck=1", "repo_gpgcheck=1", "skip_if_unavailable=False",
                     "gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen"):
            self.assertIn(line, lines)

    def test_the_packages_take_one_version(self):
        cases = [(["1.2.0-1", "1.2.0-2"], "1.2.0"), (["1.2.0-1"], "1.2.0"), (["2-1-3"], "2-1")]
        for versions, version in cases:
            with self.subTest(versions=versions):
                self.assertEqual(keyring_packages.one_version(versions, "d"), version)
        for versions, named in ((["1.2.0-1", "1.3.0-1"], "but: 1.2.0 1.3.0$"), ([], "but: none$")):
            with self.subTest(versions=versions), self.assertRaisesRegex(keyring_packages.Failed, named):
                keyring_packages.one_version(versions, "d")


class Make(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dist = Path(self.tmp.name) / "dist"
        self.dist.mkdir()

    def tearDown(self):
        self.tmp.cleanup()

    def test_without_a_key_nothing_is_made_and_one_line_says_so(self):
        with mock.patch("sys.stdout") as out:
            self.assertEqual(keyring_packages.make(self.dist, {"SOURCE_DATE_EPOCH": "1"}), [])
        said = "".join(c.args[0] for c in out.write.call_args_list)
        self.assertEqual(said, "note: no SIXTEEN_SIGNING_KEY: no keyring packages are made\n")
        self.assertEqual(list(self.dist.iterdir()), [])

    def test_a_key_without_a_time_is_refused(self):
        with self.assertRaisesRegex(keyring_packages.Failed, "SOURCE_DATE_EPOCH"):
            keyring_packages.make(self.dist, {"SIXTEEN_SIGNING_KEY": "A"})


# gpg makes a key only through its agent, which a root may lack.
TOOLS = ("gpg", "gpg-agent", "gpgconf", "dpkg-deb", "rpmbuild", "rpm")


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), f"needs {', '.join(TOOLS)}")
class Packages(unittest.TestCase):
    """The packages, made with a throwaway key in a gpg home of the test's
    own, whose agent ends with the test."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        top = Path(cls.tmp.name)
        home = top / "gnupg"
        home.mkdir(mode=0o700)
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.addClassCleanup(signing.end_agents, str(top))
        # Every command of the class (gpg, rpmbuild and rpm, which keep
        # files in HOME) in homes of its own.
        (top / "home").mkdir()
        own = mock.patch.dict(os.environ, {"HOME": str(top / "home"), "GNUPGHOME": str(home)})
        own.start()
        cls.addClassCleanup(own.stop)
        env = dict(os.environ)
        subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                        "keyring test <keyring-test@example.invalid>", "rsa2048", "sign", "1d"],
                       env=env, check=True, capture_output=True)
        cls.fingerprint = keyring_packages.fingerprints(cls.export(env))
        cls.dist = top / "dist"
        cls.dist.mkdir()
        # A sixteen .deb, of which the packages take their version.
        deb = top / "deb"
        (deb / "DEBIAN").mkdir(parents=True)
        (deb / "DEBIAN/control").write_text(
            "Package: sixteen\nVersion: 3.1.4-2\nArchitecture: amd64\nMaintainer: m <m@e.invalid>\n"
            "Description: d\n d\n")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", deb, cls.dist / "sixteen_3.1.4-2_amd64.deb"],
                       check=True, capture_output=True)
        cls.env = {**env, "SIXTEEN_SIGNING_KEY": cls.fingerprint[0], "SOURCE_DATE_EPOCH": "1700000000",
                   "SIXTEEN_MAINTAINER": "Keyring Test <keyring-test@example.invalid>",
                   "SIXTEEN_REPOSITORY_URL": "file:///served/"}
        with mock.patch("sys.stdout"):
            cls.made = keyring_packages.make(cls.dist, cls.env)

    @classmethod
    def export(cls, env):
        keys = Path(cls.tmp.name) / "exported.gpg"
        with open(keys, "wb") as f:
            subprocess.run(["gpg", "--batch", "--export"], env=env, stdout=f, check=True)
        return keys

    def test_it_names_what_it_made(self):
        self.assertEqual(self.made, ["sixteen-archive-keyring_3.1.4-1_all.deb",
                                     "sixteen-release-3.1.4-1.noarch.rpm"])
        self.assertIn("URIs: file:///served/apt\n", (self.dist / "sixteen.sources").read_text())

    def test_the_deb_holds_the_key_as_apt_reads_it_at_the_release_time(self):
        deb = self.dist / self.made[0]
        field = lambda name: subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True,
                                            text=True, check=True).stdout.strip()
        self.assertEqual((field("Version"), field("Maintainer"), field("Homepage")),
                         ("3.1.4-1", self.env["SIXTEEN_MAINTAINER"], "file:///served/"))
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
        members = subprocess.run(["tar", "tvf", "-", "--full-time"], input=listing, capture_output=True,
                                 check=True).stdout.decode().splitlines()
        keyring = [m for m in members if m.endswith("usr/share/keyrings/sixteen-archive-keyring.gpg")]
        self.assertEqual(len(keyring), 1)
        self.assertTrue(keyring[0].startswith("-rw-r--r-- root/root"))
        self.assertTrue(all("2023-11-14 22:13:20" in m for m in members), members)
        unpacked = Path(self.tmp.name) / "unpacked"
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        self.assertEqual(keyring_packages.fingerprints(
            unpacked / "usr/share/keyrings/sixteen-archive-keyring.gpg"), self.fingerprint)

    def test_the_rpm_holds_the_repository_and_the_key(self):
        rpm = self.dist / self.made[1]
        query = subprocess.run(["rpm", "-qp", "--nosignature", "--qf", "%{LICENSE} %{URL} %{BUILDTIME}\n",
                                rpm], capture_output=True, text=True, check=True).stdout
        self.assertEqual(query, f"{keyring_packages.facts.project()['licence']} file:///served/ 1700000000\n")
        files = subprocess.run(["rpm", "-qlp", "--nosignature", rpm], capture_output=True, text=True,
                               check=True).stdout.split()
        self.assertEqual(files, ["/etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen", "/etc/yum.repos.d/sixteen.repo",
                                 "/usr/share/licenses/sixteen-release/LICENSE"])

    def test_made_again_the_same_bytes(self):
        again = Path(self.tmp.name) / "again"
        again.mkdir()
        shutil.copy(self.dist / "sixteen_3.1.4-2_amd64.deb", again)
        with mock.patch("sys.stdout"):
            keyring_packages.make(again, self.env)
        for name in self.made + ["sixteen.sources", "sixteen.repo"]:
            with self.subTest(name=name):
                self.assertEqual((again / name).read_bytes(), (self.dist / name).read_bytes())


if __name__ == "__main__":
    unittest.main()
