"""Unit tests of scripts/facts.py: the base URL with its override, what a
rebuild and a preset are given of the SIXTEEN_* inputs, and that the
declaration holds every one that the scripts read and the table that
CONTRIBUTING.md shows."""
import re
import sys
import unittest
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import facts  # noqa: E402

HOME = "https://home.example.invalid/s/"


class Project(unittest.TestCase):
    def test_licence_and_publisher_from_license(self):
        cases = [
            ("MIT License\n\nCopyright (c) 2026 The sixteen authors\n", ("MIT", "The sixteen authors")),
            ("ISC License\n\nCopyright (c) 2020, 2026 Some One\n", ("ISC", "Some One")),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(facts.parse_licence(text), expected)
        for text in ("", "Some licence\nCopyright (c) X\n", "MIT License\n"):
            with self.subTest(text=text), self.assertRaises(ValueError):
                facts.parse_licence(text)

    def test_the_trees_own(self):
        found = facts.project()
        self.assertEqual(sorted(found), ["description", "homepage", "licence", "name", "publisher", "version"])
        self.assertEqual(found["name"], "sixteen")
        self.assertRegex(found["version"], r"^[0-9]+(\.[0-9]+)*$")


class Publishing(unittest.TestCase):
    def test_the_base_url_and_its_override(self):
        cases = [
            ({}, HOME),
            ({"SIXTEEN_REPOSITORY_URL": "https://mirror.example/x"}, "https://mirror.example/x/"),
            ({"SIXTEEN_REPOSITORY_URL": "https://mirror.example/x/"}, "https://mirror.example/x/"),
            ({"SIXTEEN_REPOSITORY_URL": ""}, HOME),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                self.assertEqual(facts.publishing_base(env, HOME), expected)

    def test_a_release_file_is_in_its_versions_folder(self):
        self.assertEqual(facts.release_url("https://m/", "1.2.3", "a.msi"), "https://m/releases/1.2.3/a.msi")


class Rebuild(unittest.TestCase):
    def test_every_input_cleared_but_what_the_files_hold(self):
        env = {i.name: "given" for i in facts.INPUTS}
        env.update(PATH="/bin", SIXTEEN_NEXT_SIGNING_KEY="NEXT")
        out = facts.rebuild_environment(env, {"maintainer": "M <m@x>", "publishing url": "https://r/",
                                              "commit": "c0ffee"})
        self.assertEqual(out, {"PATH": "/bin", "SIXTEEN_MAINTAINER": "M <m@x>",
                               "SIXTEEN_REPOSITORY_URL": "https://r/",
                               "SIXTEEN_DEBIAN_ROOT_CACHE": "given"})

    def test_a_record_without_them_gives_none(self):
        out = facts.rebuild_environment({"SIXTEEN_MAINTAINER": "mine", "SIXTEEN_SIGNING_KEY": "K"}, {})
        self.assertEqual(out, {})


class Presets(unittest.TestCase):
    LINUX = ("# This is the CMakeCache file.\n//Who answers\nSIXTEEN_MAINTAINER:STRING=P <p@x>\n"
             "CMAKE_BUILD_TYPE:STRING=Release\n")
    WINDOWS = "# This is the CMakeCache file.\nCMAKE_BUILD_TYPE:STRING=Release\n"

    def test_a_preset_is_given_what_its_configure_declares(self):
        env = {"SIXTEEN_MAINTAINER": "A <a@b>", "SIXTEEN_SIGNING_KEY": "K"}
        cases = [
            (self.LINUX, env, ["-DSIXTEEN_MAINTAINER=A <a@b>"]),
            (self.WINDOWS, env, []),
            (self.LINUX, {}, []),
        ]
        for cache, given, expected in cases:
            with self.subTest(cache=cache, env=given):
                self.assertEqual(facts.cache_arguments(given, facts.cache_names(cache)), expected)

    def test_a_root_is_given_the_cache_inputs_and_its_own_alone(self):
        env = {"SIXTEEN_MAINTAINER": "A <a@b>", "SIXTEEN_SIGNING_KEY": "K", "HOME": "/root",
               "SIXTEEN_SKIP_TESTS": "1"}
        self.assertEqual(facts.cache_environment(env), {"SIXTEEN_MAINTAINER": "A <a@b>", "SIXTEEN_SKIP_TESTS": "1"})
        # A preset is given the cache inputs it declares alone, never a root's.
        self.assertEqual(facts.cache_arguments(env, {"SIXTEEN_MAINTAINER", "SIXTEEN_SKIP_TESTS"}),
                         ["-DSIXTEEN_MAINTAINER=A <a@b>"])


class Declaration(unittest.TestCase):
    def test_every_input_the_scripts_read_is_declared(self):
        read = set()
        for path in (TOP / "scripts").iterdir():
            text = path.read_text(encoding="utf-8", errors="replace") if path.is_file() else ""
            if path.suffix == ".py":
                read |= set(re.findall(r'(?:environ|env)(?:\.get\(|\[)"(SIXTEEN_\w+)"', text))
            elif path.suffix == ".sh":
                read |= set(re.findall(r"\$\{?(SIXTEEN_\w+)", text))
        self.assertTrue(read)
        self.assertEqual(sorted(read - set(facts.BY_NAME)), [])

    def test_each_is_declared_once_and_recorded_by_a_key(self):
        self.assertEqual(len(facts.BY_NAME), len(facts.INPUTS))
        for i in facts.INPUTS:
            with self.subTest(i.name):
                self.assertIn(i.rebuild, ("cleared", "recorded", "set", "kept"))
                self.assertEqual(i.rebuild == "recorded", bool(i.recorded))

    def test_contributing_shows_the_declaration(self):
        text = (TOP / "CONTRIBUTING.md").read_text(encoding="utf-8")
        self.assertIn(facts.markdown_table(), text)


if __name__ == "__main__":
    unittest.main()
