"""Unit tests of tests/sbom_check.py: the made-up release of test_sbom,
its SBOM as scripts/sbom.py makes it, and each way they can disagree."""
import io
import json
import tarfile
import tempfile
import unittest
from pathlib import Path

import sbom_check
import test_sbom
from buildinfo import BuildInfo, sha256


class Check(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.release = test_sbom.Release(self.tmp.name)
        record = self.release.dist / "BUILDINFO"
        record.write_text(record.read_text().replace(
            "[linux-musl-x86_64]\n", "[linux-musl-x86_64]\nc library: musl-dev:amd64 1.2.3-1\n"))
        self.release.info = BuildInfo.read(record)
        self.sbom = self.release.dist / "sixteen-1.0.0.cdx.json"
        self.write(self.release.sbom())

    def write(self, doc):
        self.sbom.write_text(json.dumps(doc))
        (self.release.dist / "SHA256SUMS").write_text(f"{sha256(self.sbom)}  {self.sbom.name}\n")

    def failed(self):
        return [what for good, what in sbom_check.checks(self.release.dist, self.sbom) if not good]

    def test_the_release_sbom_passes(self):
        self.assertEqual(self.failed(), [])

    def test_each_disagreement_fails(self):
        def drop_file(doc):
            doc["components"] = [c for c in doc["components"] if c.get("name") != "BUILDINFO"]

        def drop_program(doc):
            doc["components"] = [c for c in doc["components"] if c["bom-ref"] != "program/windows-x64"]

        def unlink(doc):
            for d in doc["dependencies"]:
                if d["ref"] == "program/linux-musl-x86_64":
                    d["dependsOn"] = []

        def other_version(doc):
            for c in doc["components"]:
                if c["type"] == "library" and c["name"] == "musl":
                    c["purl"] = c["purl"].replace("@1.2.3-1?", "@1.2.4-1?")

        cases = [  # a change to the SBOM, the check it must fail
            (drop_file, "BUILDINFO: in the SBOM with its SHA-256"),
            (drop_program, "windows-x64: no program in the SBOM"),
            (unlink, "linux-musl-x86_64: 0 packages linked in, as BUILDINFO says"),
            (other_version, "linux-musl-x86_64: musl pkg:deb/debian/musl@1.2.4-1?arch=amd64&distro=debian-12, "
                            "as BUILDINFO names it"),
        ]
        for change, failing in cases:
            with self.subTest(failing):
                doc = self.release.sbom()
                change(doc)
                self.write(doc)
                self.assertEqual(self.failed(), [failing])

    def test_a_changed_file_and_uncovered_sbom_fail(self):
        (self.release.dist / "sixteen-1.0.0-windows-x64.msi").write_bytes(b"another installer")
        (self.release.dist / "SHA256SUMS").write_text("")
        self.assertEqual(self.failed(), ["sixteen-1.0.0-windows-x64.msi: in the SBOM with its SHA-256",
                                         "SHA256SUMS covers sixteen-1.0.0.cdx.json"])

    def test_the_rpm_licence_must_be_the_programs(self):
        # The SBOM as made before the .rpm joined the record: only the
        # licence's check is looked at.
        record = self.release.dist / "BUILDINFO"
        (self.release.dist / "sixteen-1.0.0-1.x86_64.rpm").write_bytes(b"an rpm")
        record.write_text(record.read_text().replace(
            "[windows-x64]", f"file: {sha256(self.release.dist / 'sixteen-1.0.0-1.x86_64.rpm')}  "
                             "sixteen-1.0.0-1.x86_64.rpm\n[windows-x64]"))
        for tag in ["MIT", "GPL-2.0-only"]:
            with self.subTest(tag):
                found = sbom_check.checks(self.release.dist, self.sbom, license_of=lambda path: tag)
                self.assertIn((tag == "MIT", f"linux-musl-x86_64: its licence MIT, the .rpm's License tag {tag}"),
                              found)


class ImageBoms(unittest.TestCase):
    def test_the_attached_sboms_are_copied_out(self):
        bom = b'{"bomFormat": "CycloneDX"}'
        artifact = json.dumps({"artifactType": sbom_check.SBOM_MEDIA,
                               "layers": [{"digest": "sha256:" + "b" * 64}]}).encode()
        with tempfile.TemporaryDirectory() as tmp:
            out = io.BytesIO()
            with tarfile.open(fileobj=out, mode="w") as tar:
                for name, data in [("blobs/sha256/" + "a" * 64, artifact), ("blobs/sha256/" + "b" * 64, bom),
                                   ("blobs/sha256/" + "c" * 64, b"\x1f\x8b not JSON"), ("index.json", b"{}")]:
                    info = tarfile.TarInfo(name)
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))
            Path(tmp, "sixteen-1.0.0-oci.tar").write_bytes(out.getvalue())
            Path(tmp, "boms").mkdir()
            sbom_check.image_boms(tmp, Path(tmp, "boms"))
            self.assertEqual({p.name: p.read_bytes() for p in Path(tmp, "boms").iterdir()},
                             {"image-bbbbbbbbbbbb.cdx.json": bom})


if __name__ == "__main__":
    unittest.main()
