"""Unit tests of scripts/new-version.py, run on a copy of the tree's
CMakeLists.txt, CHANGELOG.md and documents: what it changes, what it
refuses (changing nothing), and that a second run changes nothing."""
import importlib.util
import io
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import changelog  # noqa: E402
import release_names  # noqa: E402
import targets  # noqa: E402

spec = importlib.util.spec_from_file_location("new_version", TOP / "scripts/new-version.py")
new_version = importlib.util.module_from_spec(spec)
spec.loader.exec_module(new_version)

FILES = ("CMakeLists.txt", "CHANGELOG.md") + new_version.DOCUMENTS


class Tree(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.top = Path(self.tmp.name)
        for name in FILES:
            (self.top / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(TOP / name, self.top / name)
        # A change to release, whether or not the tree lists one now.
        log = self.top / "CHANGELOG.md"
        log.write_text(new_version.with_change(log.read_text(encoding="utf-8"), "A change."), encoding="utf-8")
        self.version = targets.project(TOP / "CMakeLists.txt")["version"]
        self.last_date = [d for _, d, _ in changelog.entries((TOP / "CHANGELOG.md").read_text()) if d][0]

    def tearDown(self):
        self.tmp.cleanup()

    def contents(self):
        return {name: (self.top / name).read_text(encoding="utf-8") for name in FILES}

    def run_it(self, version, date, change=None):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            try:
                new_version.raise_version(version, date, self.top, change)
                status = 0
            except new_version.Refused as refused:
                print(refused, file=err)
                status = 1
        return status, out.getvalue(), err.getvalue()

    def next_patch(self):
        major, minor, patch = (int(n) for n in self.version.split("."))
        return f"{major}.{minor}.{patch + 1}"

    def test_raises_every_place(self):
        version = self.next_patch()
        before = self.contents()
        unreleased = next(b for n, _, b in changelog.entries(before["CHANGELOG.md"]) if n == "Unreleased")
        status, out, err = self.run_it(version, "2999-01-02")
        self.assertEqual((status, err), (0, ""))
        self.assertIn(f"project() at {version}", out)
        self.assertEqual(targets.project(self.top / "CMakeLists.txt")["version"], version)
        log = (self.top / "CHANGELOG.md").read_text(encoding="utf-8")
        found = changelog.entries(log)
        self.assertEqual([(n, d) for n, d, _ in found[:3]],
                         [("Unreleased", None), (version, "2999-01-02"), (self.version, self.last_date)])
        self.assertFalse(changelog.says_something(found[0][2]))
        self.assertEqual(found[1][2].strip(), unreleased.strip())
        # The documents state the new version alone, in every form.
        stated = {v for name in new_version.DOCUMENTS
                  for _, _, v in release_names.versions((self.top / name).read_text(encoding="utf-8"))}
        self.assertEqual(stated, {version})
        # Only the version changed in project().
        self.assertEqual(before["CMakeLists.txt"].replace(f"VERSION {self.version}", f"VERSION {version}", 1),
                         (self.top / "CMakeLists.txt").read_text(encoding="utf-8"))

    def test_again_changes_nothing(self):
        version = self.next_patch()
        self.assertEqual(self.run_it(version, "2999-01-02")[0], 0)
        after = self.contents()
        status, out, err = self.run_it(version, "2999-01-02")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("already", out)
        self.assertEqual(self.contents(), after)

    def test_refusals_change_nothing(self):
        major, minor, patch = (int(n) for n in self.version.split("."))
        cases = [
            (self.version, "2999-01-02", "not above"),
            (f"{major}.{minor}.{max(patch - 1, 0)}" if patch else f"{major}.{minor}.0", "2999-01-02", "not above"),
            (self.next_patch(), self.last_date, "not after"),
            (self.next_patch(), "2000-01-01", "not after"),
            (self.next_patch(), "2999-13-01", "not a date"),
            (f"{major}.{minor + 1}.0-rc.1", "2999-01-02", "pre-release"),
            ("256.0.0", "2999-01-02", "at most 255"),
            ("1.2", "2999-01-02", "MAJOR.MINOR.PATCH"),
        ]
        before = self.contents()
        for version, date, words in cases:
            with self.subTest(version=version, date=date):
                status, _, err = self.run_it(version, date)
                self.assertEqual(status, 1)
                self.assertIn(words, err)
                self.assertEqual(self.contents(), before)

    def test_an_empty_unreleased_is_refused(self):
        version = self.next_patch()
        self.assertEqual(self.run_it(version, "2999-01-02")[0], 0)
        major, minor, patch = (int(n) for n in version.split("."))
        before = self.contents()
        status, _, err = self.run_it(f"{major}.{minor}.{patch + 1}", "2999-01-03")
        self.assertEqual(status, 1)
        self.assertIn("lists no change", err)
        self.assertEqual(self.contents(), before)

    def test_a_change_and_a_date_counted_from_the_last_entry(self):
        version = self.next_patch()
        status, _, err = self.run_it(version, "+3", change="The version alone.")
        self.assertEqual((status, err), (0, ""))
        import datetime
        wanted = (datetime.date.fromisoformat(self.last_date) + datetime.timedelta(days=3)).isoformat()
        found = changelog.entries((self.top / "CHANGELOG.md").read_text(encoding="utf-8"))
        self.assertEqual((found[1][0], found[1][1]), (version, wanted))
        # Under the Changed heading, wherever the tree's [Unreleased] had
        # it (the table below has both layouts).
        body = found[1][2]
        self.assertEqual(body.count("### Changed\n"), 1)
        self.assertEqual(body[body.index("### Changed\n"):].splitlines()[:3],
                         ["### Changed", "", "- The version alone."])
        self.assertIn("- A change.", found[1][2])
        self.assertFalse(changelog.says_something(found[0][2]))
        for date in ("+x", "+"):
            with self.subTest(date=date):
                self.assertIn("+N needs", self.run_it(self.next_patch() + "0", date)[2])

    def test_a_change_joins_the_changed_section(self):
        cases = [
            ("## [Unreleased]\n\n### Added\n\n- a\n\n## [1.0.0] - 2000-01-01\n\n### Changed\n\n- old\n",
             "## [Unreleased]\n\n### Changed\n\n- new\n\n### Added\n\n- a\n\n## [1.0.0] - 2000-01-01\n\n"
             "### Changed\n\n- old\n"),
            ("## [Unreleased]\n\n### Added\n\n- a\n\n### Changed\n\n- b\n",
             "## [Unreleased]\n\n### Added\n\n- a\n\n### Changed\n\n- new\n- b\n"),
            ("## [Unreleased]\n", "## [Unreleased]\n\n### Changed\n\n- new\n"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(new_version.with_change(text, "new"), expected)

    def test_the_command_refuses_with_status_1(self):
        import subprocess
        done = subprocess.run([sys.executable, "-B", str(TOP / "scripts/new-version.py"), "0.0.1"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("nothing changed", done.stderr)


if __name__ == "__main__":
    unittest.main()
