"""Unit tests of scripts/release_check.py: what a real release refuses,
and the tree's own files read with it."""

import contextlib
import io
import os
import re
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import release_check  # noqa: E402

KEY = "0123456789ABCDEF0123456789ABCDEF01234567"
OTHER = "FEDCBA9876543210FEDCBA9876543210FEDCBA98"
SPACED = " ".join(KEY[i:i + 4] for i in range(0, 40, 4))

CHANGELOG = """# Changelog

Intro text.

## [Unreleased]

## [1.1.0] - 2027-01-05

### Added

- a thing

## [1.0.0] - 2026-12-22

The first release.

[1.1.0]: https://example.org/1.1.0
"""

UNRELEASED = CHANGELOG.replace("## [Unreleased]\n", "## [Unreleased]\n\n### Added\n\n- more\n")


def readme(*lines):
    block = "".join(f"    {line}\n" for line in lines)
    return f"# x\n\nThe key's fingerprint, which the project publishes apart from\nthe release, is:\n\n{block}\nImport it.\n"


GOOD = dict(version="1.1.0", changelog=CHANGELOG, readme=readme(SPACED),
            urls=[("the project's URL", "https://sixteen.org/")], maintainer="A Person <a@sixteen.org>", keys=[KEY])


class Problems(unittest.TestCase):
    def test_cases(self):
        # (what, changes to GOOD, words each expected problem holds)
        cases = [
            ("a real release", {}, []),
            ("fingerprint unspaced", {"readme": readme(KEY)}, []),
            ("the next key listed beside it", {"readme": readme(SPACED, OTHER), "keys": [KEY, OTHER]}, []),
            ("no signing key to compare", {"keys": []}, []),
            ("placeholder fingerprint", {"readme": readme("PLACEHOLDER: none yet")}, ["placeholder: PLACEHOLDER"]),
            ("another key's fingerprint", {"keys": [OTHER]}, [f"not the signing key's, {OTHER}"]),
            ("the next key not listed", {"keys": [KEY, OTHER]}, [OTHER]),
            ("no fingerprint block", {"readme": "# x\n\nnothing\n"}, ["shows no key fingerprint"]),
            ("a fingerprint too short", {"readme": readme(KEY[:-1])}, ["is none"]),
            ("placeholder URL, small letters", {"urls": [("the project's URL", "https://sixteen.placeholder.invalid/")]},
             ["the project's URL is a placeholder"]),
            # The home page ships in the packages whatever serves dist/.
            ("a placeholder behind a real URL",
             {"urls": [("the project's URL", "https://s.placeholder.invalid/"), ("SIXTEEN_REPOSITORY_URL", "https://r/")]},
             ["the project's URL is a placeholder: https://s.placeholder.invalid/"]),
            ("a placeholder over a real URL",
             {"urls": [("the project's URL", "https://s/"), ("SIXTEEN_REPOSITORY_URL", "https://PLACEHOLDER/")]},
             ["SIXTEEN_REPOSITORY_URL is a placeholder"]),
            ("placeholder maintainer", {"maintainer": "Placeholder Maintainer <p@x.invalid>"}, ["maintainer is a placeholder"]),
            ("entries under Unreleased", {"changelog": UNRELEASED}, ["[Unreleased]"]),
            ("no entry for the version", {"version": "1.2.0"}, ["no entry for 1.2.0"]),
            ("a version only as a link", {"version": "1.0.1", "changelog": CHANGELOG + "[1.0.1]: x\n"},
             ["no entry for 1.0.1"]),
            ("two versions on one day", {"changelog": CHANGELOG.replace("2027-01-05", "2026-12-22")},
             ["dates 1.1.0 2026-12-22, not after 1.0.0's"]),
            ("a version dated before the last", {"changelog": CHANGELOG.replace("2027-01-05", "2026-01-05")},
             ["not after 1.0.0's 2026-12-22"]),
            ("every problem at once",
             {"readme": readme("PLACEHOLDER"), "urls": [("the project's URL", "https://placeholder.invalid/")],
              "maintainer": "PLACEHOLDER <p@x>", "changelog": UNRELEASED, "version": "2.0.0"},
             ["fingerprint", "URL", "maintainer", "[Unreleased]", "no entry for 2.0.0"]),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                found = release_check.problems(**{**GOOD, **changes})
                self.assertEqual(len(found), len(expected), found)
                for problem, words in zip(found, expected):
                    self.assertIn(words, problem)


class Parsing(unittest.TestCase):
    def test_changelog_entries(self):
        entries = release_check.changelog_entries(CHANGELOG)
        self.assertEqual([(n, d) for n, d, _ in entries],
                         [("Unreleased", None), ("1.1.0", "2027-01-05"), ("1.0.0", "2026-12-22")])
        self.assertNotIn("https://example.org", entries[-1][2])
        self.assertEqual([release_check.says_something(b) for _, _, b in entries], [False, True, True])
        self.assertEqual([release_check.has_entry(v, CHANGELOG) for v in ("1.1.0", "1.0.0", "Unreleased", "1.2.0")],
                         [True, True, False, False])

    def test_every_url_a_release_ships(self):
        home = "https://s.placeholder.invalid/"
        for env, names in (({}, ["HOMEPAGE_URL"]),
                           ({"SIXTEEN_REPOSITORY_URL": "https://r/"}, ["HOMEPAGE_URL", "SIXTEEN_REPOSITORY_URL"])):
            with self.subTest(env=env):
                found = release_check.urls(env, home)
                self.assertEqual([u for _, u in found], [home, *env.values()])
                for (what, _), name in zip(found, names):
                    self.assertIn(name, what)

    def test_a_required_release_refuses_the_trees_placeholder_url_behind_an_override(self):
        # The tree's own HOMEPAGE_URL, a placeholder until the project has
        # one, stops a release required to be signed, named.
        home = release_check.homepage_url(release_check.read("CMakeLists.txt"))
        if not release_check.is_placeholder(home):
            self.skipTest("the project's URL is a real one")
        err = io.StringIO()
        with mock.patch.dict(os.environ, {"SIXTEEN_REPOSITORY_URL": "https://real.example/",
                                          "SIXTEEN_MAINTAINER": "A <a@b.example>"}), \
                contextlib.redirect_stderr(err):
            status = release_check.main(["check", "0.0.0", "--required"])
        self.assertEqual(status, 1)
        self.assertIn(f"HOMEPAGE_URL in project()) is a placeholder: {home}", err.getvalue())

    def test_facts_from_the_build_files(self):
        self.assertEqual(release_check.homepage_url('project(x VERSION 1\n\tHOMEPAGE_URL "https://h/"\n)'),
                         "https://h/")
        self.assertEqual(release_check.default_maintainer('set(SIXTEEN_MAINTAINER "M <m@x>"\n\tCACHE STRING "")'),
                         "M <m@x>")
        with self.assertRaises(ValueError):
            release_check.homepage_url("project(x)")

    def test_the_trees_own_files(self):
        # The files the release reads parse; a value under the reserved
        # .invalid domain is no real one and must be marked.
        url = release_check.homepage_url(release_check.read("CMakeLists.txt"))
        maintainer = release_check.default_maintainer(release_check.read("cmake/deb-and-rpm.cmake"))
        for value in (url, maintainer):
            if re.search(r"\.invalid\b", value):
                self.assertTrue(release_check.is_placeholder(value), value)
        fingerprints = release_check.readme_fingerprints(release_check.read("README.md"))
        self.assertTrue(fingerprints)
        for line in fingerprints:
            self.assertTrue(release_check.is_placeholder(line) or release_check.normal_fingerprint(line), line)

if __name__ == "__main__":
    unittest.main()
