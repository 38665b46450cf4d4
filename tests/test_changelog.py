"""Unit tests of scripts/changelog.py: CHANGELOG.md's entries as the
release's checks and the package checks read them."""
import contextlib
import io
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import changelog  # noqa: E402

TEXT = """# Changelog

## [Unreleased]

## [1.1.0] - 2027-01-05

### Added

- more

## [1.0.0] - 2026-12-22

The first release.

[1.1.0]: https://example.org/1.1.0
"""


class Entries(unittest.TestCase):
    def test_versions_from_one_down(self):
        self.assertEqual(changelog.versions_from("1.1.0", TEXT), ["1.1.0", "1.0.0"])
        self.assertEqual(changelog.versions_from("1.0.0", TEXT), ["1.0.0"])
        # Unreleased has no date, and a version with no entry has none.
        self.assertEqual(changelog.versions_from("Unreleased", TEXT), [])
        self.assertEqual(changelog.versions_from("2.0.0", TEXT), [])

    def test_an_entry_its_date_and_text(self):
        self.assertEqual(changelog.entry("1.0.0", TEXT), ("2026-12-22", "\nThe first release.\n"))
        self.assertEqual(changelog.entry("1.1.0", TEXT)[1], "\n### Added\n\n- more\n")
        self.assertIsNone(changelog.entry("Unreleased", TEXT))

    def test_the_command_line(self):
        cases = [
            (["versions", "1.1.0"], 0, "1.1.0\n1.0.0\n"),
            (["date", "1.1.0"], 0, "2027-01-05\n"),
            (["entry", "1.0.0"], 0, "\nThe first release.\n\n"),
            (["date", "9.9.9"], 1, ""),
            (["versions", "9.9.9"], 1, "\n"),
        ]
        for argv, status, printed in cases:
            with self.subTest(argv=argv):
                out = io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(changelog.main(argv, TEXT), status)
                self.assertEqual(out.getvalue(), printed)

    def test_the_trees_own_has_this_version(self):
        import targets
        version = targets.project()["version"]
        text = (Path(__file__).resolve().parent.parent / "CHANGELOG.md").read_text(encoding="utf-8")
        self.assertEqual(changelog.versions_from(version, text)[0], version)


if __name__ == "__main__":
    unittest.main()
