"""Unit tests of scripts/apt_offers.py: the private apt state made from
the machine's configuration, and what `apt-cache policy` says is offered."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import apt_offers  # noqa: E402

# What `apt-config dump` prints, in part: its keys of any case.
DUMP = """APT "";
APT::Architecture "amd64";
APT::Architectures "";
APT::Architectures:: "amd64";
APT::Architectures:: "i386";
APT::Sandbox::User "_apt";
APT::Default-Release "bookworm";
APT::Update::Pre-Invoke "";
APT::Update::Pre-Invoke:: "touch /var/lib/seen";
APT::Update::Post-Invoke-Success "";
APT::Update::Post-Invoke-Success:: "appstreamcli refresh --source=os";
Dir "/";
Dir::State "var/lib/apt";
Dir::State::lists "lists/";
Dir::State::status "/var/lib/dpkg/status";
dir::cache::Archives "archives/";
Dir::Etc "etc/apt";
Dir::Etc::sourceparts "sources.list.d";
Dir::Etc::main "apt.conf";
Dir::Etc::parts "apt.conf.d";
Dir::Etc::preferencesparts "preferences.d";
Dir::Log::Terminal "term.log";
Acquire::http::Proxy "http://127.0.0.1:3142/";
DPkg::Lock::Timeout "120";
DPkg::Post-Invoke "";
DPkg::Post-Invoke:: "rm -f /var/cache/apt/archives/*.deb || true";
dpkg::pre-install-pkgs:: "/usr/sbin/dpkg-preconfigure --apt";
Binary "apt-config";
Binary::apt::APT::Color "1";
CommandLine::AsString "apt-config dump";
"""


class PrivateConfig(unittest.TestCase):
    def setUp(self):
        self.text = apt_offers.config(apt_offers.parse_dump(DUMP), "/tmp/own",
                                      ["amd64", "riscv64"], "/var/lib/dpkg/status")
        self.lines = self.text.splitlines()

    def test_the_machines_settings_are_kept(self):
        for line in ('APT::Architecture "amd64";', 'APT::Default-Release "bookworm";',
                     'APT::Sandbox::User "_apt";', 'Dir "/";', 'Dir::Etc "etc/apt";',
                     'Dir::Etc::sourceparts "sources.list.d";',
                     'Dir::Etc::preferencesparts "preferences.d";',
                     'Acquire::http::Proxy "http://127.0.0.1:3142/";',
                     'DPkg::Lock::Timeout "120";'):
            with self.subTest(line=line):
                self.assertIn(line, self.lines)

    def test_its_state_hooks_and_run_are_left_out(self):
        for word in ("var/lib/apt", '"lists/"', "archives/", "term.log", '"apt.conf"', '"apt.conf.d"',
                     "i386", "touch", "appstreamcli", "rm -f", "dpkg-preconfigure",
                     "Binary", "CommandLine"):
            with self.subTest(word=word):
                self.assertNotIn(word, self.text)

    def test_the_state_is_its_own(self):
        for line in ('Dir::State "/tmp/own/state";', 'Dir::State::lists "/tmp/own/lists";',
                     'Dir::Cache "/tmp/own/cache";', 'Dir::Log "/tmp/own/log";',
                     'Dir::Etc::main "/dev/null";', 'Dir::Etc::parts "/tmp/own/apt.conf.d";',
                     'Dir::State::status "/var/lib/dpkg/status";'):
            with self.subTest(line=line):
                self.assertIn(line, self.lines)
        archs = [line for line in self.lines if line.lower().startswith("apt::architectures")]
        self.assertEqual(archs, ['APT::Architectures:: "amd64";', 'APT::Architectures:: "riscv64";'])

    @unittest.skipUnless(shutil.which("apt-config"), "no apt-config")
    def test_apt_reads_it_so(self):
        """apt itself reads the file as meant, and reads nothing after it."""
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(f"{tmp}/apt.conf.d")
            # A part of the machine's would be read after APT_CONFIG.
            Path(f"{tmp}/apt.conf").write_text(apt_offers.config(
                apt_offers.parse_dump(DUMP), tmp, ["amd64", "riscv64"], "/var/lib/dpkg/status"))
            env = {**os.environ, "APT_CONFIG": f"{tmp}/apt.conf"}
            shell = subprocess.run(
                ["apt-config", "shell", "lists", "Dir::State::lists/d", "cache", "Dir::Cache::archives/d",
                 "arch", "APT::Architectures", "hook", "APT::Update::Post-Invoke-Success",
                 "proxy", "Acquire::http::Proxy"],
                env=env, check=True, capture_output=True, text=True).stdout
            dump = subprocess.run(["apt-config", "dump"], env=env, check=True,
                                  capture_output=True, text=True).stdout
        self.assertIn(f"lists='{tmp}/lists/'", shell)
        self.assertIn(f"cache='{tmp}/cache/archives/'", shell)
        self.assertIn("proxy='http://127.0.0.1:3142/'", shell)
        self.assertNotIn("hook=", shell)
        archs = [line for line in dump.splitlines() if line.startswith("APT::Architectures::")]
        self.assertEqual(archs, ['APT::Architectures:: "amd64";', 'APT::Architectures:: "riscv64";'])

    def test_what_no_apt_conf_can_say_is_refused(self):
        cases = [("a quote inside a value", 'Acquire::http::User-Agent "say "hi"";', "holds a quote"),
                 ("a line of no key and value", 'APT::Foo {', "line 1 is not")]
        for name, dump, says in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(LookupError, says):
                    apt_offers.config(apt_offers.parse_dump(dump), "/tmp/own", ["amd64"], "/s")

    def test_a_quote_in_what_is_left_out_does_not_matter(self):
        text = apt_offers.config(apt_offers.parse_dump('DPkg::Post-Invoke:: "echo "x"";'),
                                 "/tmp/own", ["amd64"], "/s")
        self.assertNotIn("echo", text)


class Architectures(unittest.TestCase):
    def test_cases(self):
        cases = [([], ["amd64"]),
                 (["g++-aarch64-linux-gnu", "qemu-user"], ["amd64"]),
                 (["musl-dev:riscv64", "wine32:i386", "musl-dev:arm64", "libc6:i386"],
                  ["amd64", "arm64", "i386", "riscv64"]),
                 (["musl-dev:amd64"], ["amd64"])]
        for packages, expected in cases:
            with self.subTest(packages=packages):
                self.assertEqual(apt_offers.architectures("amd64", packages), expected)


POLICY = """wine32:i386:
  Installed: (none)
  Candidate: 8.0~repack-4
  Version table:
     8.0~repack-4 500
        500 http://deb.debian.org/debian bookworm/main i386 Packages
g++-aarch64-linux-gnu:
  Installed: (none)
  Candidate: 4:12.2.0-3
  Version table:
     4:12.2.0-3 500
        500 http://deb.debian.org/debian bookworm/main amd64 Packages
awk:
  Installed: (none)
  Candidate: (none)
  Version table:
musl-dev:
  Installed: 1.2.3-1
  Candidate: 1.2.3-1
  Version table:
 *** 1.2.3-1 100
        100 /var/lib/dpkg/status
"""


class Offered(unittest.TestCase):
    def test_candidates(self):
        self.assertEqual(apt_offers.candidates(POLICY), {
            "wine32:i386": "8.0~repack-4", "g++-aarch64-linux-gnu": "4:12.2.0-3",
            "awk": None, "musl-dev": "1.2.3-1"})

    def test_lacking(self):
        cases = [("offered, of this machine and of another", ["g++-aarch64-linux-gnu", "wine32:i386"], []),
                 ("named with this machine's architecture", ["musl-dev:amd64"], []),
                 ("a virtual package alone", ["awk"], ["awk"]),
                 ("apt knows nothing of them", ["musl-dev:riscv64", "nosuch"], ["musl-dev:riscv64", "nosuch"]),
                 ("in the order asked", ["nosuch", "wine32:i386", "awk"], ["nosuch", "awk"]),
                 ("nothing said at all", ["wine32:i386"], ["wine32:i386"])]
        for name, packages, expected in cases:
            with self.subTest(name):
                policy = "" if name == "nothing said at all" else POLICY
                self.assertEqual(apt_offers.lacking(packages, policy, "amd64"), expected)


class Seed(unittest.TestCase):
    def test_the_lists_of_its_architectures_are_copied(self):
        with tempfile.TemporaryDirectory() as tmp:
            lists, into = Path(tmp, "lists"), Path(tmp, "into")
            (lists / "partial").mkdir(parents=True)
            into.mkdir()
            names = ["m_dists_bookworm_InRelease", "m_dists_bookworm_main_binary-amd64_Packages.lz4",
                     "m_dists_bookworm_main_binary-arm64_Packages.lz4",
                     "m_dists_bookworm_main_binary-i386_Packages.lz4",
                     "m_dists_bookworm_main_i18n_Translation-en", "lock", "partial/half"]
            for name in names:
                (lists / name).write_text(name)
            os.utime(lists / names[0], (1e9, 1e9))
            apt_offers.seed(lists, into, ["amd64", "i386"])
            self.assertEqual(sorted(p.name for p in into.iterdir()),
                             ["m_dists_bookworm_InRelease", "m_dists_bookworm_main_binary-amd64_Packages.lz4",
                              "m_dists_bookworm_main_binary-i386_Packages.lz4",
                              "m_dists_bookworm_main_i18n_Translation-en"])
            # apt asks the archive for what changed since a list's time.
            self.assertEqual((into / names[0]).stat().st_mtime, 1e9)


if __name__ == "__main__":
    unittest.main()
