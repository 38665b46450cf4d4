"""Unit tests of scripts/targets.py: the presets', the project's and this
Debian's facts, read from what cmake and os-release print."""

import contextlib
import io
import os
import sys
import unittest
from unittest import mock

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import targets  # noqa: E402

# What `cmake --preset P -N` and `cmake --list-presets=package` print, as
# CMake 3.25 prints them.
FACTS = {
    "linux-clang": '''Preset CMake variables:

  CMAKE_BUILD_TYPE="Release"
  CMAKE_CXX_COMPILER="clang++"
  SIXTEEN_BUILDS_ON_DEBIAN="12;13"
  SIXTEEN_RELEASE_DEBIAN="12"

Preset environment variables:

  LDFLAGS="-fuse-ld=lld "

''',
    "linux-musl-riscv64": '''Preset CMake variables:

  CMAKE_TOOLCHAIN_FILE:FILEPATH="/src/cmake/linux-cross.cmake"
  LINUX_C_LIBRARY="musl"
  LINUX_QEMU_CPU="rv64i,g=true,c=true"
  LINUX_TARGET_TRIPLE="riscv64-linux-gnu"
  SIXTEEN_BUILDS_ON_DEBIAN="13"
  SIXTEEN_RELEASE_DEBIAN="13"

''',
    "windows-x64": '''Preset CMake variables:

  SIXTEEN_BUILDS_ON_DEBIAN="12;13"
  SIXTEEN_RELEASE_DEBIAN="12"
  WINDOWS_TARGET_TRIPLE="x86_64-w64-mingw32"
  SIXTEEN_DESCRIBED="says "16" twice"

''',
}
LIST = '''Available package presets:

  "linux-clang"        - Clang with lld, x86-64 Linux
  "linux-musl-riscv64" - 64-bit RISC-V Linux, musl, static
  "windows-x64"        - 64-bit x64 Windows console build, tested under Wine
'''

PROJECT = '''cmake_minimum_required(VERSION 3.25)

project(sixteen VERSION 1.2.3
	DESCRIPTION "Writes the number 16"
	# A note (with a parenthesis) that ends no call
	HOMEPAGE_URL "https://example.invalid/s/#top"
	LANGUAGES CXX)

add_executable(sixteen src/main.cpp) # HOMEPAGE_URL "https://not.this/"
'''


def fake_cmake(calls):
    def cmake(*args):
        calls.append(args)
        if args[0].startswith("--list-presets="):
            return LIST if args[0] == "--list-presets=package" else "\n"
        if args[1] not in FACTS:
            raise LookupError(f'CMake Error: No such preset: "{args[1]}"')
        return FACTS[args[1]]
    return cmake


class Parsing(unittest.TestCase):
    def test_facts_of_a_preset(self):
        riscv = targets.parse_facts("linux-musl-riscv64", FACTS["linux-musl-riscv64"])
        clang = targets.parse_facts("linux-clang", FACTS["linux-clang"])
        windows = targets.parse_facts("windows-x64", FACTS["windows-x64"])
        cases = [
            # A typed variable's type is not part of its value.
            (riscv["CMAKE_TOOLCHAIN_FILE"], "/src/cmake/linux-cross.cmake"),
            (riscv["LINUX_QEMU_CPU"], "rv64i,g=true,c=true"),
            (riscv["WINDOWS_TARGET_TRIPLE"], ""),
            (clang["SIXTEEN_BUILDS_ON_DEBIAN"], "12;13"),
            (clang["LINUX_TARGET_TRIPLE"], ""),
            # The environment is apart from the cache variables.
            (clang.environment, {"LDFLAGS": "-fuse-ld=lld "}),
            (clang["LDFLAGS"], ""),
            (riscv.environment, {}),
            (windows["SIXTEEN_DESCRIBED"], 'says "16" twice'),
        ]
        for found, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(found, expected)

    def test_a_line_it_cannot_read_is_an_error(self):
        with self.assertRaisesRegex(ValueError, "p: cannot read"):
            targets.parse_facts("p", 'Preset CMake variables:\n\n  A="1"\n  B=2\n')

    def test_preset_list(self):
        self.assertEqual(targets.parse_preset_list(LIST),
                         ["linux-clang", "linux-musl-riscv64", "windows-x64"])
        self.assertEqual(targets.parse_preset_list("\n"), [])

    def test_group_by_debian_keeps_the_presets_order(self):
        presets = [targets.parse_facts(n, FACTS[n]) for n in ("linux-clang", "linux-musl-riscv64", "windows-x64")]
        self.assertEqual(list(targets.group_by_debian(presets).items()),
                         [("12", ["linux-clang", "windows-x64"]), ("13", ["linux-musl-riscv64"])])
        with self.assertRaisesRegex(ValueError, "^q names no SIXTEEN_RELEASE_DEBIAN"):
            targets.group_by_debian([targets.Preset("q", {}, {})])

    def test_project(self):
        self.assertEqual(targets.parse_project(PROJECT), {
            "name": "sixteen", "version": "1.2.3", "description": "Writes the number 16",
            "homepage": "https://example.invalid/s/#top"})
        lacking = "project(x VERSION 1\n\tHOMEPAGE_URL \"https://h/\"\n)"
        self.assertEqual(targets.parse_project(lacking, required=("homepage",))["homepage"], "https://h/")
        for text, why in ((lacking, "no DESCRIPTION"), ("project(x)", "no VERSION"),
                          ("cmake_minimum_required(VERSION 3.25)\n", "no project")):
            with self.subTest(text=text), self.assertRaisesRegex(ValueError, why):
                targets.parse_project(text)

    def test_the_project_of_this_tree(self):
        facts = targets.project()
        self.assertEqual(facts["name"], "sixteen")
        self.assertRegex(facts["version"], r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertRegex(facts["homepage"], r"^https://\S+/$")

    def test_debian_release(self):
        bookworm = targets.parse_os_release(
            'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_ID="12"\n'
            "VERSION_CODENAME=bookworm\nID=debian\n")
        testing = targets.parse_os_release(
            "PRETTY_NAME='Debian GNU/Linux forky/sid'\n# a comment\nVERSION_CODENAME=forky\n")
        cases = [
            (bookworm, False, "12"),
            (bookworm, True, "bookworm"),
            (testing, False, "forky"),
            (testing, True, "forky"),
        ]
        for facts, codename, expected in cases:
            with self.subTest(expected=expected, codename=codename):
                self.assertEqual(targets.debian_release(facts, codename), expected)
        self.assertEqual(testing["PRETTY_NAME"], "Debian GNU/Linux forky/sid")
        with self.assertRaises(LookupError):
            targets.debian_release(targets.parse_os_release("ID=debian\n"))


def document(**changes):
    """A CMakePresets.json of a release machine "r" and a developer "d",
    with CHANGES: {kind: presets} in place of that kind's."""
    presets = {
        "configure": [{"name": "base", "hidden": True}, {"name": "r", "inherits": "base"},
                      {"name": "d", "inherits": "r"}],
        "build": [{"name": "r", "configurePreset": "r"}, {"name": "d", "inherits": "r", "configurePreset": "d"}],
        "test": [{"name": "r", "configurePreset": "r"}, {"name": "d", "configurePreset": "d"}],
        "package": [{"name": "r", "configurePreset": "r"}],
        "workflow": [{"name": n, "steps": [{"type": t, "name": n} for t in ("configure", "build", "test")]}
                     for n in ("r", "d")],
    }
    presets.update(changes)
    return {f"{kind}Presets": value for kind, value in presets.items()}


PRESET_FACTS = {
    "r": targets.Preset("r", {"SIXTEEN_REQUIRE_NOTICES": "ON"}, {}),
    "d": targets.Preset("d", {"SIXTEEN_REQUIRE_NOTICES": "ON", "CMAKE_COMPILE_WARNING_AS_ERROR": "ON"}, {}),
}


class Check(unittest.TestCase):
    def test_what_each_target_lacks(self):
        good = document()
        cases = [
            ("complete", good, []),
            ("a build preset that inherits its configure preset",
             document(build=[{"name": "r", "configurePreset": "r"}, {"name": "d", "inherits": "r"}]),
             ["build preset d is for configure preset 'r'"]),
            ("a hidden build preset is none",
             document(build=[{"name": "r", "configurePreset": "r"},
                             {"name": "d", "configurePreset": "d", "hidden": True}]),
             ["configure preset d has no build preset"]),
            ("no package preset for the release machine", document(package=[]),
             ["configure preset r has no package preset"]),
            ("a package preset for the developer's",
             document(package=[{"name": "r", "configurePreset": "r"}, {"name": "d", "configurePreset": "d"}]),
             ["package preset d: its configure preset is no release machine's "
              "(it requires no notices, or is a developer preset)"]),
            ("a preset of no configure preset",
             document(test=good["testPresets"] + [{"name": "x", "configurePreset": "r"}]),
             ["test preset x: no configure preset x"]),
            ("a workflow whose step names another preset, and one that does not build",
             document(workflow=[{"name": "r", "steps": [{"type": "configure", "name": "r"},
                                                        {"type": "build", "name": "d"},
                                                        {"type": "test", "name": "r"}]},
                                {"name": "d", "steps": [{"type": "configure", "name": "d"},
                                                        {"type": "test", "name": "d"}]}]),
             ["workflow preset r: its build step is preset d",
              "workflow preset d does not configure, build and test (its steps: configure;test)"]),
            ("a workflow without steps",
             document(workflow=[good["workflowPresets"][0], {"name": "d"}]),
             ["workflow preset d has no steps"]),
            ("nothing read", {}, ["no configure preset", "no release machine"]),
        ]
        for what, presets, expected in cases:
            with self.subTest(what):
                self.assertEqual(targets.problems(presets, PRESET_FACTS)[0], expected)

    def test_targets_and_release_machines(self):
        self.assertEqual(targets.problems(document(), PRESET_FACTS), ([], ["r", "d"], ["r"]))
        # A release machine is one whose notices are required, by CMake's truth.
        for value, release in (("ON", True), ("1", True), ("true", True), ("OFF", False),
                               ("0", False), ("", False), ("NO", False)):
            with self.subTest(value=value):
                facts = {**PRESET_FACTS, "r": targets.Preset("r", {"SIXTEEN_REQUIRE_NOTICES": value}, {})}
                self.assertEqual(targets.problems(document(), facts)[2] == ["r"], release)


class Reading(unittest.TestCase):
    """What cmake is asked, and what the command line prints of it."""

    def setUp(self):
        self.calls = []
        patch = mock.patch.object(targets, "_cmake", fake_cmake(self.calls))
        patch.start()
        self.addCleanup(patch.stop)
        for cached in (targets.presets, targets.preset):
            cached.cache_clear()
            self.addCleanup(cached.cache_clear)

    def main(self, *argv):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = targets.main(list(argv))
        return status, out.getvalue(), err.getvalue()

    def test_each_preset_is_read_once(self):
        targets.by_debian("package")
        targets.by_debian("package")
        targets.preset("linux-clang")
        self.assertEqual(sorted(self.calls), sorted([("--list-presets=package",)] + [
            ("--preset", name, "-N") for name in FACTS]))

    def test_command_line(self):
        cases = [
            (("presets", "package"), 0, "linux-clang\nlinux-musl-riscv64\nwindows-x64\n", ""),
            (("presets", "workflow"), 1, "", "targets.py: no workflow presets in CMakePresets.json\n"),
            (("facts", "linux-clang"), 0,
             "CMAKE_BUILD_TYPE=Release\nCMAKE_CXX_COMPILER=clang++\nSIXTEEN_BUILDS_ON_DEBIAN=12;13\n"
             "SIXTEEN_RELEASE_DEBIAN=12\nenv LDFLAGS=-fuse-ld=lld \n", ""),
            (("facts", "nope"), 1, "", 'targets.py: CMake Error: No such preset: "nope"\n'),
            (("by-debian", "package"), 0, "12 linux-clang windows-x64\n13 linux-musl-riscv64\n", ""),
        ]
        for argv, status, out, err in cases:
            with self.subTest(argv=argv):
                self.assertEqual(self.main(*argv), (status, out, err))


if __name__ == "__main__":
    unittest.main()
