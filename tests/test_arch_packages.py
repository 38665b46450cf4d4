"""Unit tests of scripts/arch_packages.py: the facts read from a
CPackConfig.cmake, the names of release archives, the PKGBUILD as bash
reads it back, and which archive of a release a package was made of."""
import io
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import arch_packages  # noqa: E402

CPACK = r'''set(CPACK_PACKAGE_VERSION "1.2.3")
set(CPACK_PACKAGE_CONTACT "A \"B\" C <a@example.invalid>")
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager X
%define other Y")
set(CPACK_SIXTEEN_PACMAN_ARCHITECTURE "armv7h")
'''


def archive(path, top, program):
    """A release archive at PATH holding TOP/bin/sixteen with PROGRAM."""
    with tarfile.open(path, "w:gz") as tar:
        info = tarfile.TarInfo(f"{top}/bin/sixteen")
        info.size = len(program)
        tar.addfile(info, io.BytesIO(program))


class Facts(unittest.TestCase):
    def test_a_cpack_config_gives_its_values_unescaped(self):
        found = arch_packages.cpack_facts(CPACK)
        self.assertEqual(found["CPACK_PACKAGE_CONTACT"], 'A "B" C <a@example.invalid>')
        self.assertEqual(found["CPACK_SIXTEEN_PACMAN_ARCHITECTURE"], "armv7h")
        # A value over lines is read whole, and ends none before it.
        self.assertEqual(found["CPACK_RPM_SPEC_MORE_DEFINE"], "%define packager X\n%define other Y")

    def test_a_target_of_no_arch_machine_has_none(self):
        with tempfile.TemporaryDirectory() as tmp:
            config = Path(tmp) / "CPackConfig.cmake"
            for text, machine in ((CPACK, "armv7h"), ('set(CPACK_PACKAGE_VERSION "1")\n', None),
                                  ('set(CPACK_SIXTEEN_PACMAN_ARCHITECTURE "")\n', None)):
                config.write_text(text)
                self.assertEqual(arch_packages.machine(config), machine)
            config.write_text('set(CPACK_PACKAGE_VERSION "1")\n')
            with self.assertRaisesRegex(arch_packages.Failed, "no Arch Linux machine"):
                arch_packages.package(config, Path(tmp) / "sixteen-1-linux-s390x.tar.gz", tmp)

    def test_archive_names(self):
        for name, top, version in (
                ("sixteen-1.0.0-linux-x86_64.tar.gz", "sixteen-1.0.0-linux-x86_64", "1.0.0"),
                ("sixteen-2.10-linux-armhf.tar.gz", "sixteen-2.10-linux-armhf", "2.10"),
                ("sixteen-1.0.0-linux-i686-glibc.tar.gz", "sixteen-1.0.0-linux-i686-glibc", "1.0.0")):
            self.assertEqual(arch_packages.archive_top(name), top)
            self.assertEqual(arch_packages.archive_version(name), version)
        for name in ("sixteen-1.0.0-windows-x64.zip", "sixteen-1.0.0.tar.gz", "other-1-linux-x86_64.tar.gz",
                     "sixteen-1.0.0-linux-x86_64.tar", "sixteen-1.0.0-linux-.tar.gz", "sixteen-linux-x86_64.tar.gz"):
            with self.assertRaises(arch_packages.Failed, msg=name):
                arch_packages.archive_top(name)


class Licences(unittest.TestCase):
    def test_the_recipe_of_every_machine_holds_every_machines_licences(self):
        for expressions, expected in ((["MIT", "MIT"], "MIT"),
                                      (["MIT", "MIT AND BSD-2-Clause", "MIT"], "MIT AND BSD-2-Clause"),
                                      (["MIT AND BSD-2-Clause", "ISC AND MIT"], "MIT AND BSD-2-Clause AND ISC")):
            self.assertEqual(arch_packages.all_of(expressions), expected)


@unittest.skipUnless(shutil.which("bash"), "bash reads a PKGBUILD")
class Pkgbuild(unittest.TestCase):
    def read_back(self, text, *names):
        """What bash makes of TEXT: each of NAMES, its words a line."""
        script = "".join(f'printf "%s\\n" "${{{n}[@]}}"; echo --;' for n in names)
        done = subprocess.run(["bash", "-c", f"source /dev/stdin <<'PKGBUILD'\n{text}\nPKGBUILD\n{script}"],
                              capture_output=True, text=True, check=True)
        return [part.strip("\n").split("\n") for part in done.stdout.split("--\n")[:-1]]

    def test_every_value_reads_back_as_written(self):
        sources = {"x86_64": ("file:///a b/sixteen-1.0-linux-x86_64.tar.gz", "ab" * 32,
                              "sixteen-1.0-linux-x86_64"),
                   "armv7h": ("https://e.invalid/r/1.0/sixteen-1.0-linux-armhf.tar.gz", "cd" * 32,
                              "sixteen-1.0-linux-armhf")}
        text = arch_packages.pkgbuild("sixteen-bin", "1.0", "2", "It's \"16\" $HOME", "https://e.invalid/",
                                      "MIT AND BSD-2-Clause", sources, "M <m@e.invalid>")
        self.assertEqual(self.read_back(
            text, "pkgname", "pkgver", "pkgrel", "pkgdesc", "arch", "license", "provides", "conflicts",
            "source_x86_64", "sha256sums_armv7h", "options"), [
            ["sixteen-bin"], ["1.0"], ["2"], ["It's \"16\" $HOME"], ["x86_64", "armv7h"],
            ["MIT AND BSD-2-Clause"], ["sixteen=1.0"], ["sixteen"],
            ["file:///a b/sixteen-1.0-linux-x86_64.tar.gz"], ["cd" * 32], ["!strip", "!debug"]])
        self.assertTrue(text.startswith("# Maintainer: M <m@e.invalid>\n"))

    def recipes(self):
        """Both AUR recipes of version 1.0.0-3, each with the values that
        name the version."""
        bin_text = arch_packages.pkgbuild("sixteen-bin", "1.0.0", "3", "s", "u", "MIT", {
            "x86_64": ("https://e.invalid/releases/1.0.0/sixteen-1.0.0-linux-x86_64.tar.gz", "ab" * 32,
                       "sixteen-1.0.0-linux-x86_64")}, "M <m@e.invalid>")
        source_text = arch_packages.source_pkgbuild(
            "1.0.0", "3", "s", "u", "MIT", ["x86_64"], "https://e.invalid/releases/1.0.0/sixteen-1.0.0.tar.gz",
            "cd" * 32, "https://e.invalid/releases/1.0.0/sixteen-1.0.0.tar.gz.asc", ["F" * 40])
        return ((bin_text, ("provides", "source_x86_64")), (source_text, ("source",)))

    def test_a_version_bump_is_the_pkgver_line_alone(self):
        for text, names in self.recipes():
            with self.subTest(names=names):
                self.assertEqual([line for line in text.splitlines() if "1.0.0" in line], ["pkgver=1.0.0"])
                self.assertEqual([line for line in text.splitlines() if "pkgrel=" in line], ["pkgrel=3"])
                bumped = text.replace("pkgver=1.0.0", "pkgver=2.1.0")
                old, new = self.read_back(text, *names), self.read_back(bumped, *names)
                self.assertTrue(any("1.0.0" in value for values in old for value in values))
                self.assertEqual(new, [[v.replace("1.0.0", "2.1.0") for v in values] for values in old])

    def test_the_source_package_checks_its_archive_by_the_release_key(self):
        text = self.recipes()[1][0]
        self.assertEqual(self.read_back(text, "pkgname", "source", "sha256sums", "validpgpkeys",
                                        "makedepends", "arch"), [
            ["sixteen"], ["https://e.invalid/releases/1.0.0/sixteen-1.0.0.tar.gz",
                          "https://e.invalid/releases/1.0.0/sixteen-1.0.0.tar.gz.asc"],
            ["cd" * 32, "SKIP"], ["F" * 40], ["cmake"], ["x86_64"]])
        unsigned = arch_packages.source_pkgbuild("1.0.0", "1", "s", "u", "MIT", ["x86_64"], "a.tar.gz", "00",
                                                 None, [])
        self.assertEqual(self.read_back(unsigned, "source", "sha256sums", "validpgpkeys"),
                         [["a.tar.gz"], ["00"], [""]])
        for function in ("build", "check", "package"):
            self.assertIn(f"\n{function}() {{\n", text)

    def test_the_release_package_provides_nothing_else(self):
        text = arch_packages.pkgbuild("sixteen", "1.0", "1", "s", "u", "MIT",
                                      {"x86_64": ("a.tar.gz", "00" * 32, "a")})
        self.assertEqual(self.read_back(text, "provides", "conflicts"), [[""], [""]])
        self.assertNotIn("Maintainer", text)

    def test_package_enters_each_machines_own_folder(self):
        text = arch_packages.pkgbuild("sixteen", "1.0", "1", "s", "u", "MIT", {
            "x86_64": ("a", "0", "sixteen-1.0-linux-x86_64"), "armv7h": ("b", "0", "sixteen-1.0-linux-armhf")})
        for carch, folder in (("x86_64", "sixteen-1.0-linux-x86_64"), ("armv7h", "sixteen-1.0-linux-armhf")):
            with tempfile.TemporaryDirectory() as tmp:
                (Path(tmp) / folder / "bin").mkdir(parents=True)
                done = subprocess.run(
                    ["bash", "-c", f"{text}\ninstall() {{ :; }}\nCARCH={carch}; package; pwd"],
                    cwd=tmp, capture_output=True, text=True, check=True)
                self.assertEqual(Path(done.stdout.strip()).name, folder)


@unittest.skipUnless(shutil.which("bsdtar"), "bsdtar reads the archives")
class ArchiveOf(unittest.TestCase):
    def test_the_archive_whose_program_it_is(self):
        with tempfile.TemporaryDirectory() as tmp:
            dist = Path(tmp)
            archive(dist / "sixteen-1.0-linux-x86_64.tar.gz", "sixteen-1.0-linux-x86_64", b"amd64")
            archive(dist / "sixteen-1.0-linux-armhf.tar.gz", "sixteen-1.0-linux-armhf", b"armhf")
            # Another version's archive, of the same program, is not it.
            archive(dist / "sixteen-0.9-linux-i686.tar.gz", "sixteen-0.9-linux-i686", b"i686")
            digest = arch_packages.program_digest(dist / "sixteen-1.0-linux-armhf.tar.gz",
                                                  "sixteen-1.0-linux-armhf/bin/sixteen")
            self.assertEqual(arch_packages.archive_of(dist, "1.0", digest).name,
                             "sixteen-1.0-linux-armhf.tar.gz")
            other = arch_packages.program_digest(dist / "sixteen-0.9-linux-i686.tar.gz",
                                                 "sixteen-0.9-linux-i686/bin/sixteen")
            self.assertIsNone(arch_packages.archive_of(dist, "1.0", other))
            self.assertIsNone(arch_packages.program_digest(dist / "sixteen-0.9-linux-i686.tar.gz",
                                                           "no/such/member"))

    def test_no_package_no_recipe(self):
        with tempfile.TemporaryDirectory() as tmp:
            with self.assertRaisesRegex(arch_packages.Failed, "no Arch Linux package"):
                arch_packages.aur(tmp)


if __name__ == "__main__":
    unittest.main()
