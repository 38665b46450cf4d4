"""Unit tests of scripts/keyring_packages.py: what points a system at the
repositories, the one version the packages take, and, with a throwaway
key, the two packages as apt and rpm read them; pacman's keyring files,
PKGBUILD and scriptlet, and its package of two throwaway keys."""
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
import gpg_home  # noqa: E402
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
        cases = [(["1.2.0-1", "1.2.0-1"], ("1.2.0", "1")), (["1.2.0-2"], ("1.2.0", "2")), (["2-1-3"], ("2-1", "3"))]
        for versions, version in cases:
            with self.subTest(versions=versions):
                self.assertEqual(keyring_packages.one_version(versions, "d"), version)
        for versions, named in ((["1.2.0-1", "1.3.0-1"], "but: 1.2.0-1 1.3.0-1$"),
                                (["1.2.0-1", "1.2.0-2"], "but: 1.2.0-1 1.2.0-2$"), (["1.2.0"], "but: 1.2.0$"),
                                ([], "but: none$")):
            with self.subTest(versions=versions), self.assertRaisesRegex(keyring_packages.Failed, named):
                keyring_packages.one_version(versions, "d")


class PacmanTexts(unittest.TestCase):
    OLD, NEW = "0123456789ABCDEF0123456789ABCDEF01234567", "FEDCBA9876543210FEDCBA9876543210FEDCBA98"

    def test_trusted_is_a_key_a_line_in_order_with_its_owner_trust(self):
        self.assertEqual(keyring_packages.pacman_trusted([self.NEW, self.OLD]),
                         f"{self.NEW}:4:\n{self.OLD}:4:\n")
        self.assertEqual(keyring_packages.pacman_trusted([]), "")

    def test_what_is_no_fingerprint_is_refused(self):
        for wrong in ("0123456789abcdef0123456789abcdef01234567", "89ABCDEF01234567", self.OLD + "00",
                      self.OLD[:-1] + ":"):
            with self.subTest(wrong=wrong), self.assertRaisesRegex(keyring_packages.Failed, "no OpenPGP"):
                keyring_packages.pacman_trusted([self.OLD, wrong])

    @unittest.skipUnless(shutil.which("bash"), "needs bash")
    def test_the_pkgbuild_reads_back_in_bash_as_makepkg_reads_it(self):
        sources = {"sixteen.gpg": "a" * 64, "sixteen-trusted": "b" * 64, "sixteen-revoked": "c" * 64,
                   "LICENSE": "d" * 64}
        with tempfile.TemporaryDirectory() as tmp:
            pkgbuild = Path(tmp) / "PKGBUILD"
            pkgbuild.write_text(keyring_packages.pacman_pkgbuild("3.1.4", "2", "MIT", "https://e.invalid", sources))
            script = ('source "$1"; printf "%s\\n" "$pkgname" "$pkgver-$pkgrel" "${arch[*]}" "$url" '
                      '"${license[*]}" "$install" "${source[*]}" "${sha256sums[*]}"; declare -F package')
            done = subprocess.run(["bash", "-euc", script, "bash", str(pkgbuild)], capture_output=True,
                                  text=True, check=True)
        self.assertEqual(done.stdout.splitlines(), [
            "sixteen-keyring", "3.1.4-2", "any", "https://e.invalid/", "MIT", "sixteen-keyring.install",
            " ".join(sources), " ".join(sources.values()), "package"])

    def scriptlet(self, function, pacman_key):
        """FUNCTION of the scriptlet, run in a root whose usr/bin/pacman-key
        is PACMAN_KEY (None: none) and records its arguments; what it
        recorded."""
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            (root / "install").write_text(keyring_packages.PACMAN_SCRIPTLET)
            if pacman_key is not None:
                (root / "usr/bin").mkdir(parents=True)
                (root / "usr/bin/pacman-key").write_text(
                    f'#!/bin/sh\necho "$*" >>"{root}/called"\n{pacman_key}\n')
                (root / "usr/bin/pacman-key").chmod(0o755)
            subprocess.run(["sh", "-euc", '. ./install; "$1"', "sh", function], cwd=root, check=True)
            return (root / "called").read_text().splitlines() if (root / "called").exists() else []

    def test_the_scriptlet_populates_a_keyring_pacman_key_has_made(self):
        populated = ["--list-keys", "--populate sixteen"]
        cases = [("post_install", None, []), ("post_install", "exit 1", ["--list-keys"]),
                 ("post_install", "exit 0", populated), ("post_upgrade", "exit 0", populated),
                 ("post_upgrade", "exit 1", ["--list-keys"])]
        for function, pacman_key, called in cases:
            with self.subTest(function=function, pacman_key=pacman_key):
                self.assertEqual(self.scriptlet(function, pacman_key), called)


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

    def test_debs_and_arch_packages_of_two_versions_are_refused(self):
        (self.dist / "sixteen_1.0.0-1_amd64.deb").write_bytes(b"deb")
        with mock.patch.object(keyring_packages, "arch_versions", return_value=["1.1.0-1"]), \
                mock.patch.object(keyring_packages, "output", return_value="1.0.0-1\n"), \
                mock.patch.object(keyring_packages.shutil, "which", return_value="/usr/bin/x"), \
                self.assertRaisesRegex(keyring_packages.Failed, "are of 1.0.0-1, its Arch Linux packages of 1.1.0-1$"):
            keyring_packages.make(self.dist, {"SIXTEEN_SIGNING_KEY": "A", "SOURCE_DATE_EPOCH": "1"})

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
        self.assertEqual(self.made, ["sixteen-archive-keyring_3.1.4-2_all.deb",
                                     "sixteen-release-3.1.4-2.noarch.rpm"])
        self.assertIn("URIs: file:///served/apt\n", (self.dist / "sixteen.sources").read_text())

    def test_the_deb_holds_the_key_as_apt_reads_it_at_the_release_time(self):
        deb = self.dist / self.made[0]
        field = lambda name: subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True,
                                            text=True, check=True).stdout.strip()
        self.assertEqual((field("Version"), field("Maintainer"), field("Homepage")),
                         ("3.1.4-2", self.env["SIXTEEN_MAINTAINER"], "file:///served/"))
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


PACMAN_TOOLS = ("gpg", "gpg-agent", "gpgconf", "makepkg", "bsdtar", "fakeroot", "zstd", "unshare", "setpriv")


def namespaces():
    """makepkg runs as nobody in a mount namespace: root, or user namespaces."""
    return subprocess.run(["unshare", *([] if os.getuid() == 0 else ["--user", "--map-root-user"]),
                           "--mount", "true"], capture_output=True).returncode == 0


@unittest.skipUnless(all(shutil.which(t) for t in PACMAN_TOOLS) and namespaces(),
                     f"needs {', '.join(PACMAN_TOOLS)} and a mount namespace")
class PacmanPackage(unittest.TestCase):
    """pacman's keyring package of two throwaway keys, the current and the
    next, beside a sixteen Arch Linux package of which it takes its version."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        top = Path(cls.tmp.name)
        home = gpg_home.make(cls, top)
        own = mock.patch.dict(os.environ, {"GNUPGHOME": str(home)})
        own.start()
        cls.addClassCleanup(own.stop)
        for name in ("current", "next"):
            subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                            f"{name} <keyring-test@example.invalid>", "ed25519", "sign", "1d"],
                           check=True, capture_output=True)
        listed = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], check=True,
                                capture_output=True, text=True).stdout
        # Each key is a primary key alone: one fingerprint each, in the order made.
        cls.keys = [line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:")]
        assert len(cls.keys) == 2, listed
        # The package's version is that of the sixteen Arch Linux package beside it.
        info = top / "info"
        info.mkdir()
        (info / ".PKGINFO").write_text("pkgname = sixteen\npkgver = 3.1.4-2\narch = x86_64\n")
        cls.dist = top / "dist"
        cls.dist.mkdir()
        subprocess.run(["bsdtar", "--zstd", "-cf", str(cls.dist / "sixteen-3.1.4-2-x86_64.pkg.tar.zst"),
                        "-C", str(info), ".PKGINFO"], check=True)
        cls.env = {**os.environ, "SIXTEEN_SIGNING_KEY": cls.keys[0], "SIXTEEN_NEXT_SIGNING_KEY": cls.keys[1],
                   "SOURCE_DATE_EPOCH": "1700000000", "SIXTEEN_MAINTAINER": "K T <k@example.invalid>",
                   "SIXTEEN_REPOSITORY_URL": "file:///served"}
        with mock.patch("sys.stdout"):
            cls.made = keyring_packages.make(cls.dist, cls.env)
        cls.package = cls.dist / "sixteen-keyring-3.1.4-2-any.pkg.tar.zst"

    def member(self, name):
        return subprocess.run(["bsdtar", "-xOf", str(self.package), name], check=True,
                              capture_output=True).stdout

    def test_it_alone_is_made_beside_arch_packages(self):
        self.assertEqual(self.made, [self.package.name])
        self.assertEqual(sorted(p.name for p in self.dist.iterdir()),
                         ["sixteen-3.1.4-2-x86_64.pkg.tar.zst", self.package.name])

    def test_it_holds_the_keys_current_first_and_their_trust(self):
        listed = subprocess.run(["bsdtar", "-tf", str(self.package)], check=True, capture_output=True,
                                text=True).stdout.split()
        self.assertEqual(sorted(m for m in listed if not m.endswith("/") and not m.startswith(".")), [
            "usr/share/licenses/sixteen-keyring/LICENSE", "usr/share/pacman/keyrings/sixteen-revoked",
            "usr/share/pacman/keyrings/sixteen-trusted", "usr/share/pacman/keyrings/sixteen.gpg"])
        keyring = Path(self.tmp.name) / "sixteen.gpg"
        keyring.write_bytes(self.member("usr/share/pacman/keyrings/sixteen.gpg"))
        self.assertEqual(keyring_packages.fingerprints(keyring), self.keys)
        self.assertEqual(self.member("usr/share/pacman/keyrings/sixteen-trusted").decode(),
                         "".join(f"{k}:4:\n" for k in self.keys))
        self.assertEqual(self.member("usr/share/pacman/keyrings/sixteen-revoked"), b"")
        self.assertEqual(self.member("usr/share/licenses/sixteen-keyring/LICENSE"), (TOP / "LICENSE").read_bytes())
        self.assertEqual(self.member(".INSTALL").decode(), keyring_packages.PACMAN_SCRIPTLET)

    def test_its_pkginfo_is_of_no_machine_at_the_release_time(self):
        info = dict(line.split(" = ", 1) for line in self.member(".PKGINFO").decode().splitlines()
                    if " = " in line)
        self.assertEqual((info["pkgname"], info["pkgver"], info["arch"], info["builddate"], info["packager"],
                          info["url"]),
                         ("sixteen-keyring", "3.1.4-2", "any", "1700000000", "K T <k@example.invalid>",
                          "file:///served/"))

    def test_made_again_the_same_bytes(self):
        again = Path(self.tmp.name) / "again"
        again.mkdir()
        shutil.copy(self.dist / "sixteen-3.1.4-2-x86_64.pkg.tar.zst", again)
        with mock.patch("sys.stdout"):
            keyring_packages.make(again, self.env)
        self.assertEqual((again / self.package.name).read_bytes(), self.package.read_bytes())


if __name__ == "__main__":
    unittest.main()
