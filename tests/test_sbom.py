"""Unit tests of scripts/sbom.py: a made-up release folder, read as the
release's would be."""
import gzip
import io
import json
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
import types
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import release_files  # noqa: E402
import sbom  # noqa: E402
from buildinfo import BuildInfo, sha256  # noqa: E402
from release_kinds import msi  # noqa: E402

HOME = "https://sixteen.example.invalid/"
LINUX, WINDOWS = b"\x7fELF linux program", b"MZ windows program"


def tar_of(files, compress=True):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return gzip.compress(out.getvalue(), mtime=0) if compress else out.getvalue()


def ar_of(members):
    out = b"!<arch>\n"
    for name, data in members.items():
        out += f"{name:<16}{0:<12}{0:<6}{0:<6}{100644:<8}{len(data):<10}`\n".encode() + data
        out += b"\n" * (len(data) & 1)
    return out


def pacman_package(files):
    """A .pkg.tar.zst of FILES, as bsdtar packs it for makepkg."""
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in files.items():
            (Path(tmp) / name).parent.mkdir(parents=True, exist_ok=True)
            (Path(tmp) / name).write_bytes(data)
        # To a file: libarchive's zstd writes no whole frame to a pipe.
        out = Path(tmp) / "package.pkg.tar.zst"
        subprocess.run(["bsdtar", "--zstd", "-cf", str(out), "-C", tmp, *files], check=True)
        return out.read_bytes()


class Release:
    """A release folder with one Linux and one Windows target."""

    def __init__(self, folder, linux=LINUX):
        self.dist = Path(folder)
        files = {
            "sixteen-1.0.0.tar.gz": tar_of({"sixteen-1.0.0/src/main.cpp": b"int main"}),
            "sixteen-1.0.0-linux-x86_64.tar.gz": tar_of({
                "sixteen-1.0.0-linux-x86_64/bin/sixteen": linux,
                "sixteen-1.0.0-linux-x86_64/share/doc/sixteen/LICENSE": b"MIT"}),
            "sixteen_1.0.0-1_amd64.deb": ar_of({
                "debian-binary": b"2.0\n", "control.tar.gz": tar_of({"control": b"x"}),
                "data.tar.gz": tar_of({"./usr/bin/sixteen": linux})}),
            "sixteen-1.0.0-windows-x64.zip": None,
            "sixteen-1.0.0-windows-x64.msi": b"an installer this cannot read",
            "sixteen-1.0.0-oci.tar": tar_of({
                "blobs/sha256/aa": tar_of({"usr/bin/sixteen": linux}),
                "blobs/sha256/bb": b"{}"}, compress=False),
            # The files in folders: the manifests, a repository's packages and index.
            "winget/sixteen.sixteen.yaml": b"PackageIdentifier: sixteen.sixteen\n",
            "scoop/sixteen.json": b"{}\n",
            "apt/dists/stable/Release": b"Suite: stable\n",
            "rpm/x86_64/repodata/repomd.xml": b"<repomd/>\n",
            "SHA256SUMS": b"left out\n",
        }
        files["apt/pool/main/sixteen_1.0.0-1_amd64.deb"] = files["sixteen_1.0.0-1_amd64.deb"]
        if shutil.which("bsdtar"):
            files["sixteen-1.0.0-1-x86_64.pkg.tar.zst"] = pacman_package({
                ".PKGINFO": b"pkgname = sixteen\npkgver = 1.0.0-1\narch = x86_64\n",
                "usr/bin/sixteen": linux})
        for name, data in files.items():
            if data is not None:
                (self.dist / name).parent.mkdir(parents=True, exist_ok=True)
                (self.dist / name).write_bytes(data)
        with zipfile.ZipFile(self.dist / "sixteen-1.0.0-windows-x64.zip", "w") as z:
            z.writestr("sixteen-1.0.0-windows-x64/bin/sixteen.exe", WINDOWS)
            z.writestr("sixteen-1.0.0-windows-x64/LICENSE.txt", b"MIT")
        made = {"linux-musl-x86_64": ["sixteen-1.0.0-linux-x86_64.tar.gz", "sixteen_1.0.0-1_amd64.deb"],
                "windows-x64": ["sixteen-1.0.0-windows-x64.zip", "sixteen-1.0.0-windows-x64.msi"]}
        lines = {t: "\n".join(f"file: {sha256(self.dist / n)}  {n}" for n in names)
                 for t, names in made.items()}
        (self.dist / "BUILDINFO").write_text(f"""commit: c0ffee
source date epoch: 1700000000
[release]
debian: 12.8
[linux-musl-x86_64]
debian: 12.8
licence: MIT
linked: musl musl-dev:amd64 1.2.3-1 amd64 musl 1.2.3-1 MIT
{lines['linux-musl-x86_64']}
[windows-x64]
debian: 12.8
licence: MIT AND ZPL-2.1
linked: MinGW-w64 mingw-w64-x86-64-dev 10.0.0-3 all mingw-w64 1:10.0.0-3 ZPL-2.1
{lines['windows-x64']}
""")
        self.info = BuildInfo.read(self.dist / "BUILDINFO")

    def sbom(self):
        return sbom.release_sbom(self.dist, self.info, "sixteen", "1.0.0", HOME, "MIT")


class ReleaseSbom(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.release = Release(self.tmp.name)
        self.doc = self.release.sbom()
        self.by_ref = {c["bom-ref"]: c for c in self.doc["components"]}
        self.needs = {d["ref"]: d["dependsOn"] for d in self.doc["dependencies"]}

    def tearDown(self):
        self.tmp.cleanup()

    def test_every_file_but_the_checksums_with_its_hash_and_kind(self):
        files = {c["name"]: c for c in self.doc["components"] if c["type"] == "file"}
        every = {p.relative_to(self.release.dist).as_posix() for p in self.release.dist.rglob("*") if p.is_file()}
        self.assertEqual(set(files), every - {"SHA256SUMS"})
        for name, component in files.items():
            self.assertEqual(component["hashes"], [{"alg": "SHA-256", "content": sha256(self.release.dist / name)}])
        kinds = {n: {p["name"]: p["value"] for p in c["properties"]}["sixteen:kind"] for n, c in files.items()}
        self.assertEqual(kinds, {
            "sixteen-1.0.0.tar.gz": "source archive", "sixteen-1.0.0-linux-x86_64.tar.gz": "archive",
            "sixteen_1.0.0-1_amd64.deb": "deb", "sixteen-1.0.0-windows-x64.zip": "zip",
            "sixteen-1.0.0-windows-x64.msi": "msi", "sixteen-1.0.0-oci.tar": "container image",
            "BUILDINFO": "build record", "winget/sixteen.sixteen.yaml": "winget manifest",
            "scoop/sixteen.json": "scoop manifest", "apt/pool/main/sixteen_1.0.0-1_amd64.deb": "deb",
            "apt/dists/stable/Release": "apt repository index",
            "rpm/x86_64/repodata/repomd.xml": "rpm repository index",
            **({"sixteen-1.0.0-1-x86_64.pkg.tar.zst": "pacman package"} if shutil.which("bsdtar") else {})})

    def test_each_file_depends_on_the_programs_it_holds(self):
        linux, windows = "program/linux-musl-x86_64", "program/windows-x64"
        cases = {"sixteen-1.0.0-linux-x86_64.tar.gz": [linux], "sixteen_1.0.0-1_amd64.deb": [linux],
                 "sixteen-1.0.0-oci.tar": [linux], "sixteen-1.0.0-windows-x64.zip": [windows],
                 # unreadable here: its target's record says what it holds
                 "sixteen-1.0.0-windows-x64.msi": [windows],
                 "sixteen-1.0.0.tar.gz": [], "BUILDINFO": [],
                 # the same package in apt's pool, by the program it holds
                 "apt/pool/main/sixteen_1.0.0-1_amd64.deb": [linux], "scoop/sixteen.json": []}
        for name, programs in cases.items():
            with self.subTest(name=name):
                self.assertEqual(self.needs[f"file/{name}"], programs)
        self.assertEqual(self.by_ref[linux]["hashes"][0]["content"], sbom._sha256(LINUX))
        self.assertEqual(self.by_ref[windows]["licenses"], [{"expression": "MIT AND ZPL-2.1"}])

    @unittest.skipUnless(shutil.which("bsdtar"), "bsdtar reads an Arch Linux package")
    def test_an_arch_package_has_its_alpm_purl_and_holds_its_program(self):
        name = "sixteen-1.0.0-1-x86_64.pkg.tar.zst"
        component = self.by_ref[f"file/{name}"]
        self.assertEqual(component["purl"], "pkg:alpm/sixteen/sixteen@1.0.0-1?arch=x86_64")
        self.assertEqual({p["name"]: p["value"] for p in component["properties"]}["sixteen:kind"],
                         "pacman package")
        self.assertEqual(self.needs[f"file/{name}"], ["program/linux-musl-x86_64"])
        # No other kind of file claims a purl.
        self.assertEqual([c["name"] for c in self.doc["components"] if c["type"] == "file" and "purl" in c],
                         [name])

    def test_programs_depend_on_what_is_linked_with_its_purl(self):
        musl = self.by_ref[self.needs["program/linux-musl-x86_64"][0]]
        self.assertEqual((musl["name"], musl["version"], musl["purl"]),
                         ("musl", "1.2.3", "pkg:deb/debian/musl@1.2.3-1?arch=amd64&distro=debian-12"))
        mingw = self.by_ref[self.needs["program/windows-x64"][0]]
        # An epoch's colon is quoted, and the name's version has neither it nor Debian's revision.
        self.assertEqual((mingw["version"], mingw["purl"]),
                         ("10.0.0", "pkg:deb/debian/mingw-w64@1%3A10.0.0-3?arch=all&distro=debian-12"))

    def test_every_reference_is_defined_once(self):
        refs = [c["bom-ref"] for c in self.doc["components"]] + [self.doc["metadata"]["component"]["bom-ref"]]
        self.assertEqual(len(refs), len(set(refs)))
        for dependency in self.doc["dependencies"]:
            self.assertLessEqual({dependency["ref"], *dependency["dependsOn"]}, set(refs))

    def test_the_same_release_gives_the_same_bytes_and_another_another_serial(self):
        self.assertEqual(sbom.dumps(self.doc), sbom.dumps(self.release.sbom()))
        self.assertEqual(self.doc["metadata"]["timestamp"], "2023-11-14T22:13:20Z")
        with tempfile.TemporaryDirectory() as other:
            changed = Release(other, linux=LINUX + b"!").sbom()
        self.assertNotEqual(changed["serialNumber"], self.doc["serialNumber"])
        self.assertRegex(self.doc["serialNumber"], r"^urn:uuid:[0-9a-f-]{36}$")

    def test_an_archive_of_two_programs_fails(self):
        path = self.release.dist / "sixteen-1.0.0-linux-x86_64.tar.gz"
        path.write_bytes(tar_of({"s/bin/sixteen": LINUX, "s/bin/other": b"x"}))
        with self.assertRaisesRegex(ValueError, "not one program"):
            self.release.sbom()


class Msi(unittest.TestCase):
    @unittest.skipUnless(shutil.which("wixl") and shutil.which("msiextract"), "no msitools here")
    def test_an_msi_holds_the_program_it_installs(self):
        with tempfile.TemporaryDirectory() as folder:
            folder = Path(folder)
            (folder / "sixteen.exe").write_bytes(WINDOWS)
            (folder / "p.wxs").write_text('''<?xml version="1.0"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
 <Product Id="*" Name="t" Language="1033" Version="1.0.0" Manufacturer="t"
   UpgradeCode="12345678-1234-1234-1234-123456789012">
  <Package InstallerVersion="200" Compressed="yes"/>
  <Media Id="1" Cabinet="t.cab" EmbedCab="yes"/>
  <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder">
   <Directory Id="D" Name="t"><Component Id="C" Guid="12345678-1234-1234-1234-123456789013">
    <File Id="F" Source="sixteen.exe"/></Component></Directory></Directory></Directory>
  <Feature Id="All" Level="1"><ComponentRef Id="C"/></Feature>
 </Product>
</Wix>''')
            subprocess.run(["wixl", "-o", str(folder / "t.msi"), str(folder / "p.wxs")],
                           check=True, cwd=folder, capture_output=True)
            self.assertIn(sbom._sha256(WINDOWS), msi.programs(folder / "t.msi"))


class ProgramSbom(unittest.TestCase):
    def test_the_image_sbom_is_its_program_and_what_is_linked(self):
        with tempfile.TemporaryDirectory() as folder:
            info = Release(folder).info
        doc = sbom.program_sbom(info, "linux-musl-x86_64", "cd" * 32, "sixteen", "1.0.0", HOME)
        self.assertEqual(doc["metadata"]["component"]["hashes"][0]["content"], "cd" * 32)
        self.assertEqual([c["name"] for c in doc["components"]], ["musl"])
        self.assertEqual(doc["dependencies"], [{"ref": "program/linux-musl-x86_64",
                                                "dependsOn": ["linked/linux-musl-x86_64/musl-dev:amd64"]}])
        json.loads(sbom.dumps(doc))


class Kinds(unittest.TestCase):
    def test_kind_by_name(self):
        # None: the SBOM leaves it out.
        for name, kind in (("sixteen-1.0.0.tar.gz", "source archive"),
                           ("sixteen-1.0.0-1.x86_64.rpm", "rpm"),
                           ("sixteen-release-1.0.0-1.noarch.rpm", "rpm"),
                           ("sixteen-archive-keyring_1.0.0-1_all.deb", "deb"),
                           ("sixteen-1.0.0-windows-x64.msi", "msi"),
                           ("sixteen-signing-key.asc", "OpenPGP key or signature"),
                           ("sixteen.sources", "apt source"), ("sixteen.repo", "dnf repository"),
                           ("SHA256SUMS", None), ("SHA256SUMS.asc", None),
                           ("sixteen-1.0.0.cdx.json", None)):
            with self.subTest(name=name):
                self.assertEqual(release_files.kind_of(name).sbom, kind)

    def test_a_kind_added_to_the_table_is_listed_with_the_programs_it_holds(self):
        # A made-up kind, whose module reads the program from its file: the
        # SBOM lists it by the table alone.
        behaviour = types.SimpleNamespace(programs=lambda path: {sbom._sha256(path.read_bytes()[4:])},
                                          purl=lambda path: None)
        added = release_files.Kind("made-up package", ("sixteen-{version}.pkg",), "x", (),
                                   sbom="made-up package", behaviour=behaviour)
        with tempfile.TemporaryDirectory() as tmp, \
                mock.patch.object(release_files, "KINDS", release_files.KINDS + (added,)):
            release = Release(tmp)
            (release.dist / "sixteen-1.0.0.pkg").write_bytes(b"pkg:" + LINUX)
            doc = release.sbom()
        (component,) = [c for c in doc["components"] if c["name"] == "sixteen-1.0.0.pkg"]
        self.assertIn({"name": "sixteen:kind", "value": "made-up package"}, component["properties"])
        needs = {d["ref"]: d["dependsOn"] for d in doc["dependencies"]}
        self.assertEqual(needs["file/sixteen-1.0.0.pkg"], ["program/linux-musl-x86_64"])

    def test_a_file_of_no_kind_stops_it_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            release = Release(tmp)
            (release.dist / "NOTES").write_text("x")
            with self.assertRaisesRegex(ValueError, "^NOTES: no kind"):
                release.sbom()


if __name__ == "__main__":
    unittest.main()
