"""Unit tests of tests/oci_layout.py: made-up indexes, layers and SBOMs,
and each fault an image could have."""
import io
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import oci_layout as oci  # noqa: E402

DOC = {"LICENSE": b"MIT licence\n", "THIRD-PARTY-NOTICES": b"notices\n"}
PROGRAM = b"\x7fELF program"


def layer(entries):
    """A gzipped tar of ENTRIES: (name, mode, data or None for a folder, uid)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        for name, mode, data, uid in entries:
            info = tarfile.TarInfo(name)
            info.mode, info.uid = mode, uid
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


GOOD = [("usr", 0o755, None, 0), ("usr/bin", 0o755, None, 0), ("usr/bin/sixteen", 0o755, PROGRAM, 0),
        ("usr/share", 0o755, None, 0), ("usr/share/doc", 0o755, None, 0),
        ("usr/share/doc/sixteen", 0o755, None, 0),
        ("usr/share/doc/sixteen/LICENSE", 0o644, DOC["LICENSE"], 0),
        ("usr/share/doc/sixteen/THIRD-PARTY-NOTICES", 0o644, DOC["THIRD-PARTY-NOTICES"], 0)]


def changed(name, mode=None, data=None, uid=None):
    return [(n, mode if n == name and mode is not None else m, data if n == name and data is not None else d,
             uid if n == name and uid is not None else u) for n, m, d, u in GOOD]


class Layer(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        for name, data in DOC.items():
            Path(self.tmp.name, name).write_bytes(data)

    def problems(self, entries):
        path = Path(self.tmp.name, "layer.tar.gz")
        path.write_bytes(layer(entries))
        return oci.layer_problems(str(path), "/usr/bin/sixteen", self.tmp.name)

    def test_the_program_licences_and_their_folders_pass(self):
        self.assertEqual(self.problems(GOOD), [])

    def test_each_fault_is_named(self):
        cases = [  # the layer's entries, the problem they must bring
            (changed("usr/bin/sixteen", mode=0o775), "usr/bin/sixteen has mode 775"),
            (changed("usr/bin/sixteen", uid=1000), "usr/bin/sixteen is owned by 1000:0"),
            (changed("usr/share/doc/sixteen/LICENSE", mode=0o600), "usr/share/doc/sixteen/LICENSE has mode 600"),
            (changed("usr/share/doc/sixteen/LICENSE", data=b"another\n"),
             "usr/share/doc/sixteen/LICENSE is not the archive's share/doc/sixteen/LICENSE"),
            (changed("usr/share/doc", mode=0o700), "folder usr/share/doc has mode 700"),
            ([e for e in GOOD if e[0] != "usr/bin/sixteen"], "no regular file usr/bin/sixteen"),
            ([e for e in GOOD if not e[0].endswith("NOTICES")],
             "the licence files are ['usr/share/doc/sixteen/LICENSE']"),
            (GOOD + [("etc", 0o755, None, 0)], "etc is neither the program, a licence nor a folder of theirs"),
            (GOOD + [("usr/bin/sh", 0o755, b"#!", 0)],
             "usr/bin/sh is neither the program, a licence nor a folder of theirs"),
        ]
        for entries, problem in cases:
            with self.subTest(problem):
                self.assertIn(problem, self.problems(entries))


INDEX = {"manifests": [
    {"digest": "sha256:a1", "platform": {"os": "linux", "architecture": "amd64"}},
    {"digest": "sha256:a2", "platform": {"os": "linux", "architecture": "arm", "variant": "v7"}},
    {"digest": "sha256:a3", "platform": {"os": "linux", "architecture": "arm", "variant": "v5"}},
    {"digest": "sha256:s1", "platform": {"os": "unknown", "architecture": "unknown"},
     "artifactType": oci.SBOM_MEDIA},
]}


class Index(unittest.TestCase):
    def test_get(self):
        for keys, value in [(["manifests", "1", "platform", "variant"], "v7"), (["manifests", "9"], ""),
                            (["manifests", "x"], ""), (["manifests", "0", "platform"],
                                                       '{"architecture": "amd64", "os": "linux"}')]:
            with self.subTest(keys):
                self.assertEqual(oci.get(INDEX, keys), value)

    def test_platforms_by_variant(self):
        self.assertEqual(oci.platforms(INDEX, "v7", ["arm", "armhf"]), [("arm", "v7", "sha256:a2")])
        self.assertEqual(oci.platforms(INDEX, "", ["amd64", "x86_64"]), [("amd64", "-", "sha256:a1")])
        self.assertEqual(oci.platforms(INDEX, "", ["arm"]), [])
        self.assertEqual(oci.linux_images(INDEX), 3)


class Sbom(unittest.TestCase):
    BOM = {"bomFormat": "CycloneDX", "specVersion": "1.6",
           "metadata": {"component": {"hashes": [{"alg": "SHA-256", "content": "cafe"}]}},
           "components": [{"type": "library", "name": "libc"}]}

    def blobs(self, artifact=None, bom=None):
        artifact = artifact or {"artifactType": oci.SBOM_MEDIA, "subject": {"digest": "sha256:a1"},
                                "layers": [{"mediaType": oci.SBOM_MEDIA, "digest": "sha256:b1"}]}
        found = {"sha256:s1": artifact, "sha256:b1": bom or self.BOM}
        return lambda digest: found.get(digest, {})

    def test_an_attached_sbom_passes(self):
        self.assertEqual(oci.sbom_problems(INDEX, self.blobs(), "sha256:a1", "cafe"), [])

    def test_each_fault_is_named(self):
        other = {**self.BOM, "components": [{"type": "file"}]}
        cases = [  # the image, the program's hash, the blobs, the problem
            ("sha256:a2", "cafe", self.blobs(), "not one artifact manifest has the image as its subject but 0"),
            ("sha256:a1", "beef", self.blobs(),
             "its component's hashes [{'alg': 'SHA-256', 'content': 'cafe'}] lack the program's beef"),
            ("sha256:a1", "cafe", self.blobs(bom={**self.BOM, "specVersion": "1.5"}),
             "its layer is no CycloneDX 1.6 document"),
            ("sha256:a1", "cafe", self.blobs(bom=other), "it names nothing linked into the program"),
            ("sha256:a1", "cafe", self.blobs(artifact={"artifactType": oci.SBOM_MEDIA,
                                                       "subject": {"digest": "sha256:a1"}, "layers": []}),
             "not one CycloneDX layer"),
            ("sha256:a1", "cafe", self.blobs(artifact={"artifactType": "text/plain", "subject": {"digest": "sha256:a1"},
                                                       "layers": [{"mediaType": oci.SBOM_MEDIA,
                                                                   "digest": "sha256:b1"}]}),
             "its artifactType is not " + oci.SBOM_MEDIA),
        ]
        for image, program, blobs, problem in cases:
            with self.subTest(problem):
                self.assertIn(problem, oci.sbom_problems(INDEX, blobs, image, program))


if __name__ == "__main__":
    unittest.main()
