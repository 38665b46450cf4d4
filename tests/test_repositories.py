"""Unit tests of scripts/repositories.py: what it reads of a previous
release and which packages each
repository gathers, checked by their sums; the keyring packages made
first, the dnf one signed."""
import hashlib
import io
import os
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path
from unittest import mock

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import checksums  # noqa: E402
import repositories  # noqa: E402



def tree(folder, files):
    for name, data in files.items():
        (Path(folder) / name).parent.mkdir(parents=True, exist_ok=True)
        (Path(folder) / name).write_bytes(data)


def sums(files):
    return "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files.items())


class Reading(unittest.TestCase):
    def test_apts_date_is_utc_in_rfc_2822(self):
        self.assertEqual(repositories.apt_date("1798121067"), "Thu, 24 Dec 2026 14:04:27 +0000")
        self.assertEqual(repositories.apt_date(0), "Thu, 01 Jan 1970 00:00:00 +0000")


class Gathering(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        top = Path(self.tmp.name)
        self.dist, self.prev, self.work = top / "dist", top / "prev", top / "work"
        self.work.mkdir()
        tree(self.dist, {"sixteen_1.1.0-1_amd64.deb": b"new", "sixteen-1.1.0-1.x86_64.rpm": b"rpm",
                         "sixteen-archive-keyring_1.1.0-1_all.deb": b"keys", "BUILDINFO": b"b"})
        self.previous_files = {"sixteen_1.0.0-1_amd64.deb": b"old",
                               "apt/pool/main/sixteen_0.9.0-1_amd64.deb": b"older",
                               "apt/pool/main/sixteen_1.0.0-1_amd64.deb": b"old",
                               "apt/dists/stable/Release": b"index",
                               "rpm/x86_64/sixteen-1.0.0-1.x86_64.rpm": b"old rpm"}
        tree(self.prev, self.previous_files)
        self.previous = repositories.Previous(self.prev, checksums.parse(sums(self.previous_files))[0])

    def tearDown(self):
        self.tmp.cleanup()

    def gather(self, repository, sources):
        to = Path(self.tmp.name) / repository
        repositories.gather(to, repository, sources, self.previous, self.work, 1798121067)
        return to

    def test_each_repository_gets_its_packages_of_both_releases(self):
        apt = self.gather("apt", [self.dist, self.prev])
        self.assertEqual(sorted(p.name for p in apt.iterdir()), [
            "sixteen-archive-keyring_1.1.0-1_all.deb", "sixteen_0.9.0-1_amd64.deb",
            "sixteen_1.0.0-1_amd64.deb", "sixteen_1.1.0-1_amd64.deb"])
        self.assertEqual((apt / "sixteen_0.9.0-1_amd64.deb").read_bytes(), b"older")
        self.assertEqual({os.stat(p).st_mtime for p in apt.iterdir()}, {1798121067})
        rpm = self.gather("rpm", [self.dist, self.prev])
        self.assertEqual(sorted(p.name for p in rpm.iterdir()),
                         ["sixteen-1.0.0-1.x86_64.rpm", "sixteen-1.1.0-1.x86_64.rpm"])

    def test_a_previous_file_must_be_its_sums_own(self):
        cases = [
            ({"apt/pool/main/sixteen_0.9.0-1_amd64.deb": b"changed"},
             "apt/pool/main/sixteen_0.9.0-1_amd64.deb does not match its SHA256SUMS"),
            ({"apt/pool/main/sixteen_0.9.0-2_amd64.deb": b"extra"},
             "apt/pool/main/sixteen_0.9.0-2_amd64.deb is not in its SHA256SUMS"),
        ]
        for files, error in cases:
            with self.subTest(error=error):
                tree(self.prev, {**self.previous_files, **files})
                for name in files:
                    with self.assertRaisesRegex(repositories.Failed, f"^SIXTEEN_PREVIOUS_RELEASE: {error}$"):
                        self.gather("apt", [self.dist, self.prev])
                    (self.prev / name).unlink()

    def test_a_name_in_both_releases_must_be_the_same_file(self):
        tree(self.prev, {"sixteen_1.1.0-1_amd64.deb": b"other"})
        self.previous.sums["sixteen_1.1.0-1_amd64.deb"] = hashlib.sha256(b"other").hexdigest()
        with self.assertRaisesRegex(repositories.Failed,
                                    f"^sixteen_1.1.0-1_amd64.deb differs between this release and {self.prev}$"):
            self.gather("apt", [self.dist, self.prev])


if __name__ == "__main__":
    unittest.main()


class Pacman(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.top = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def db(self, name, entries, mtime):
        """A tar.gz as repo-add writes one, ENTRIES in the order given."""
        path = self.top / name
        with tarfile.open(path, "w:gz") as tar:
            for entry, data in entries:
                info = tarfile.TarInfo(entry)
                info.mtime, info.uid, info.uname = mtime, 1000, "builder"
                if data is None:
                    info.type, info.mode = tarfile.DIRTYPE, 0o700
                else:
                    info.size, info.mode = len(data), 0o600
                tar.addfile(info, io.BytesIO(data) if data is not None else None)
        return path

    def test_the_index_is_the_same_bytes_whatever_its_times_and_order(self):
        entries = [("sixteen-1.0.0-1/", None), ("sixteen-1.0.0-1/desc", b"%NAME%\nsixteen\n"),
                   ("sixteen-keyring-1.0.0-1/", None), ("sixteen-keyring-1.0.0-1/desc", b"%NAME%\nk\n")]
        first, second = self.top / "first", self.top / "second"
        repositories.deterministic_db(self.db("a.tar.gz", entries, 1800000000), first, 1700000000)
        repositories.deterministic_db(self.db("b.tar.gz", entries[::-1], 1800000999), second, 1700000000)
        self.assertEqual(first.read_bytes(), second.read_bytes())
        with tarfile.open(first) as tar:
            members = tar.getmembers()
            self.assertEqual([m.name for m in members], [e.rstrip("/") for e, _ in entries])
            self.assertEqual({(m.mtime, m.uid, m.uname) for m in members}, {(1700000000, 0, "root")})
            self.assertEqual([oct(m.mode) for m in members], ["0o755", "0o644"] * 2)
            self.assertEqual(tar.extractfile("sixteen-1.0.0-1/desc").read(), b"%NAME%\nsixteen\n")
        self.assertEqual(int.from_bytes(first.read_bytes()[4:8], "little"), 1700000000)  # gzip's time

    def test_a_link_in_the_index_is_refused(self):
        made = self.top / "l.tar.gz"
        with tarfile.open(made, "w:gz") as tar:
            info = tarfile.TarInfo("sixteen-1.0.0-1/desc")
            info.type, info.linkname = tarfile.SYMTYPE, "/etc/passwd"
            tar.addfile(info)
        with self.assertRaisesRegex(repositories.Failed, "neither file nor folder"):
            repositories.deterministic_db(made, self.top / "out", 1)

    @unittest.skipUnless(repositories.shutil.which("vercmp"), "needs vercmp (pacman-package-manager)")
    def test_the_index_takes_the_newest_of_each_name_in_pacmans_order(self):
        versions = [("a", "sixteen", "1.0.9-1"), ("b", "sixteen", "1.0.10-1"), ("c", "sixteen", "1.0.10-2"),
                    ("d", "sixteen-keyring", "1.0.10-1"), ("e", "sixteen-keyring", "1.0.2-1")]
        infos = {path: {"pkgname": name, "pkgver": version} for path, name, version in versions}
        self.assertEqual(repositories.newest(infos), ["c", "d"])
        self.assertEqual(repositories.newest(dict(reversed(list(infos.items())))), ["c", "d"])

    def test_the_repositories_are_those_of_the_releases_own_packages(self):
        cases = [({"sixteen_1.0.0-1_amd64.deb", "sixteen-1.0.0-1.x86_64.rpm",
                   "sixteen-1.0.0-1-x86_64.pkg.tar.zst"}, ["apt", "rpm", "pacman"]),
                 ({"sixteen-1.0.0-1-x86_64.pkg.tar.zst", "sixteen-1.0.0-linux-x86_64.tar.gz"}, ["pacman"]),
                 ({"sixteen_1.0.0-1_amd64.deb", "sixteen-1.0.0-1.x86_64.rpm"}, ["apt", "rpm"]),
                 # A previous release's pool alone makes none of its own.
                 ({"pacman/x86_64/sixteen-0.9.0-1-x86_64.pkg.tar.zst", "sixteen-1.0.0-1.x86_64.rpm"}, ["rpm"]),
                 ({"BUILDINFO"}, ["apt", "rpm", "pacman"])]
        for n, (names, expected) in enumerate(cases):
            with self.subTest(names=names):
                tree(self.top / str(n), {name: b"x" for name in names})
                self.assertEqual(repositories.repositories_of(self.top / str(n)), expected)


class Keyrings(unittest.TestCase):
    ENV = {"SIXTEEN_SIGNING_KEY": "A", "SIXTEEN_NEXT_SIGNING_KEY": "B"}

    def keyrings(self, made):
        with mock.patch.object(repositories.keyring_packages, "make", return_value=made) as make, \
                mock.patch.object(repositories.signing, "sign_rpms") as sign, \
                mock.patch.object(repositories.signing, "sign_besides") as beside:
            repositories.keyrings("/d", self.ENV)
        make.assert_called_once_with("/d", self.ENV)
        return sign, beside

    def test_the_packages_made_are_signed_by_the_release_key(self):
        made = ["sixteen-archive-keyring_1.0.0-1_all.deb", "sixteen-release-1.0.0-1.noarch.rpm",
                "sixteen-keyring-1.0.0-1-any.pkg.tar.zst"]
        for signer in self.keyrings(made):
            signer.assert_called_once_with(repositories.signing.Keys("A", "B"), "/d", made)

    def test_none_made_none_signed(self):
        for signer in self.keyrings([]):
            signer.assert_not_called()

    def test_a_failure_of_either_stops_the_repositories_named(self):
        Keyring, Signing = repositories.keyring_packages.Failed, repositories.signing.Failed
        cases = [(Keyring("rpmbuild failed"), None, "^the keyring packages: rpmbuild failed$"),
                 (["x.rpm"], Signing("could not sign x.rpm"), "^could not sign x.rpm$")]
        for made, signed, message in cases:
            with self.subTest(message=message), \
                    mock.patch.object(repositories.keyring_packages, "make", side_effect=[made]), \
                    mock.patch.object(repositories.signing, "sign_rpms", side_effect=signed), \
                    self.assertRaisesRegex(repositories.Failed, message):
                repositories.keyrings("/d", self.ENV)

    def test_without_a_key_a_line_says_each_is_not_made(self):
        with mock.patch("sys.stdout") as out:
            self.assertEqual(repositories.main([tempfile.gettempdir()], {}), 0)
        said = "".join(c.args[0] for c in out.write.call_args_list).splitlines()
        self.assertEqual(said, ["note: no SIXTEEN_SIGNING_KEY: no keyring packages are made",
                                "note: no SIXTEEN_SIGNING_KEY: no apt or dnf repository is made",
                                "note: no SIXTEEN_SIGNING_KEY: no pacman repository is made"])
