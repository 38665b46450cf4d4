"""Unit tests of scripts/release.py: the plan of the release's steps, where
each group of targets is built, what a target's packing may leave, and
SHA256SUMS."""
import sys
import tempfile
import unittest
from unittest import mock
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import release  # noqa: E402
import release_files  # noqa: E402

# What dist/ holds when the steps begin: the source archive, BUILDINFO
# and the targets' packages, in byte order as release_files.files lists them.
PACKED = ["BUILDINFO", "sixteen-1.0.0-linux-aarch64.tar.gz", "sixteen-1.0.0-linux-x86_64.tar.gz",
          "sixteen-1.0.0-windows-x64.zip", "sixteen-1.0.0-windows-x86.zip", "sixteen-1.0.0.tar.gz",
          "sixteen-1.0.0-1.x86_64.rpm", "sixteen_1.0.0-1_amd64.deb"]


def tree(folder, names):
    for name in names:
        (Path(folder) / name).parent.mkdir(parents=True, exist_ok=True)
        (Path(folder) / name).write_bytes(name.encode())


class Plan(unittest.TestCase):
    def setUp(self):
        self.dist = Path("/d/dist")
        self.steps = release.plan("1.0.0", "c0ffee", self.dist, PACKED, python="py")
        every = {k.name for k in release_files.KINDS}
        self.reads = [every - set(release.CHECKSUMS) if release.ALL in s.reads else set(s.reads)
                      for s in self.steps]

    def test_no_step_reads_what_a_later_one_makes_or_changes(self):
        for i, (step, reads) in enumerate(zip(self.steps, self.reads)):
            for later in self.steps[i + 1:]:
                with self.subTest(step=step.what, later=later.what):
                    self.assertFalse(reads & set(later.makes))

    def test_every_kind_of_release_file_is_made(self):
        made = {name for s in self.steps for name in s.makes} | set(release.SOURCE_KINDS)
        made |= set(release.TARGET_KINDS)
        made |= {k.name for k in release_files.KINDS if k.cpack}
        self.assertEqual(made, {k.name for k in release_files.KINDS})

    def test_the_steps_name_known_kinds(self):
        every = {k.name for k in release_files.KINDS}
        for step, reads in zip(self.steps, self.reads):
            with self.subTest(step=step.what):
                self.assertLessEqual(reads | set(step.makes), every)
                if not callable(step.command):
                    script = step.command[1] if step.command[0] == "py" else step.command[0]
                    self.assertTrue((TOP / script).is_file())

    def test_signing_and_the_repositories_are_calls_in_order(self):
        called = [s.what[0] for s in self.steps if callable(s.command)]
        self.assertEqual(called, ["signing.packages", "signing.installers",
                                  "release.make_repositories", "signing.sums"])

    def test_each_signing_step_signs_dist_with_the_plans_keys(self):
        keys = release.signing.Keys(gpg="ABCD")
        for name in ("packages", "installers", "sums"):
            with self.subTest(name=name), mock.patch.object(release.signing, name) as sign:
                sign.__name__, sign.__module__ = name, "signing"
                steps = release.plan("1.0.0", "c0ffee", self.dist, PACKED, python="py", keys=keys)
                (step,) = [s for s in steps if s.what == (f"signing.{name}",)]
                step("/tree")
                sign.assert_called_once_with(keys, self.dist)

    def test_a_signing_failure_stops_the_release_naming_signing(self):
        def fails(keys, dist):
            raise release.signing.Failed("could not sign x.rpm (rpmsign: status 1)")
        with self.assertRaisesRegex(release.Failed, r"^signing.py: could not sign x.rpm"):
            release.Step(None, release.functools.partial(release.signed, fails, None, self.dist))("/t")

    def test_the_makers_get_their_files_by_kind(self):
        commands = {s.command[1]: s.command for s in self.steps if not callable(s.command)}
        self.assertEqual(commands["scripts/oci-image.py"][-3:], (
            "/d/dist/sixteen-1.0.0-oci.tar", "/d/dist/sixteen-1.0.0-linux-aarch64.tar.gz",
            "/d/dist/sixteen-1.0.0-linux-x86_64.tar.gz"))
        self.assertEqual(commands["scripts/windows_installer.py"][2:], (
            "/d/dist/sixteen-1.0.0-windows-x64.zip", "/d/dist/sixteen-1.0.0-windows-x86.zip"))

    def test_a_maker_of_dist_named_by_the_table_is_one_step_for_its_kinds(self):
        kinds = (release_files.Kind("a", ("a",), "scripts/m.py", (), made_of=("archive",)),
                 release_files.Kind("b", ("b",), "scripts/n.py", ()),
                 release_files.Kind("c", ("c",), "scripts/m.py", (), made_of=("zip", "archive")))
        (step,) = release.made_by_the_table(self.dist, "py", kinds)
        self.assertEqual((step.command, step.reads, step.makes),
                         (("py", "scripts/m.py", "/d/dist"), ("archive", "zip"), ("a", "c")))
        (install,) = [s for s in self.steps if "install script" in s.makes]
        self.assertEqual(install.command, ("py", "scripts/install_script.py", "/d/dist"))

    def test_a_file_of_no_kind_is_named(self):
        with self.assertRaisesRegex(release_files.Unclaimed, "^NOTES: no kind"):
            release.plan("1.0.0", "c0ffee", self.dist, PACKED + ["NOTES"])


class Groups(unittest.TestCase):
    def test_this_machines_debian_builds_here_and_another_in_a_root(self):
        lines = ["12 linux-a windows-b", "13 linux-c"]
        self.assertEqual(release.groups(lines, "12"),
                         [("12", ["linux-a", "windows-b"], True), ("13", ["linux-c"], False)])
        self.assertEqual([g[2] for g in release.groups(lines, "13")], [False, True])
        self.assertEqual([g[2] for g in release.groups(lines, "trixie")], [False, False])

    def test_a_release_without_presets_is_an_error(self):
        with self.assertRaisesRegex(ValueError, "no presets"):
            release.groups(["12"], "12")


class Packing(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.packs = Path(self.tmp.name) / "packs"
        self.out = Path(self.tmp.name) / "out"

    def tearDown(self):
        self.tmp.cleanup()

    def test_what_a_target_packed(self):
        made = ["sixteen-1.0.0-1.x86_64.rpm", "sixteen-1.0.0-linux-x86_64.tar.gz",
                "sixteen_1.0.0-1_amd64.deb"]
        cases = [
            (made + ["_CPack_Packages/Linux/TGZ/x"], None),
            (["sixteen-1.0.0-windows-x64.zip"], None),
            (["sixteen_1.0.0-1_amd64.deb"], "^t packed not one archive or zip but: none$"),
            (["sixteen-1.0.0-linux-x86_64.tar.gz", "sixteen-1.0.0-windows-x64.zip"],
             "^t packed not one archive or zip but: sixteen-1.0.0-linux-x86_64.tar.gz "
             "sixteen-1.0.0-windows-x64.zip$"),
            (made + ["sixteen-1.0.0-linux-x86_64.tar.gz.sha256"],
             r"^release_files.py: sixteen-1.0.0-linux-x86_64.tar.gz.sha256: no kind"),
            (["sixteen-1.0.0-windows-x64.zip", "sixteen-1.0.0-windows-x64.msi"],
             "msi: cpack made it, but .* comes from scripts/windows_installer.py$"),
        ]
        for names, error in cases:
            with self.subTest(names=names):
                folder = self.packs / str(cases.index((names, error)))
                tree(folder, names)
                if error:
                    with self.assertRaisesRegex(release.Failed, error):
                        release.packed("t", folder)
                else:
                    self.assertEqual(release.packed("t", folder),
                                     [folder / n for n in sorted(names) if "/" not in n])

    def test_collect_moves_and_refuses_a_name_twice(self):
        tree(self.packs / "a", ["x.deb", "y.rpm"])
        tree(self.packs / "b", ["x.deb"])
        moved = release.collect([self.packs / "a/x.deb", self.packs / "a/y.rpm"], self.out)
        self.assertEqual(moved, [self.out / "x.deb", self.out / "y.rpm"])
        self.assertEqual(sorted(p.name for p in self.out.iterdir()), ["x.deb", "y.rpm"])
        self.assertFalse((self.packs / "a/x.deb").exists())
        with self.assertRaisesRegex(release.Failed, "^two targets make x.deb$"):
            release.collect([self.packs / "b/x.deb"], self.out)
        self.assertEqual((self.out / "x.deb").read_bytes(), b"x.deb")


if __name__ == "__main__":
    unittest.main()
