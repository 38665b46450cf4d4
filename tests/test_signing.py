"""Unit tests of scripts/signing.py: which keys a release may go on with,
and what it says of the rest; the checksums of an unsigned release; and
the gpg-agents of a folder, found by their process entries and ended by
their process ids, a stubborn one killed."""
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

TOP = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOP / "scripts"))
import gpg_home  # noqa: E402
import signing  # noqa: E402

Keys = signing.Keys
HOME = {"GNUPGHOME": "/keys"}


class Check(unittest.TestCase):
    def check(self, keys, secret=("A", "B"), readable=("c.pem", "c.key")):
        with mock.patch.object(signing.shutil, "which", return_value="/usr/bin/x"):
            return signing.check(keys, HOME, has_secret_key=lambda k: k in secret,
                                 readable=lambda f: f in readable)

    def test_what_a_release_goes_on_with_says_one_line_or_nothing(self):
        cases = [
            (Keys(), "note: no signing keys given: the release is unsigned"),
            (Keys(gpg="A"), "note: no SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY: "
                            "the Windows executables are not signed"),
            (Keys(cert="c.pem", cert_key="c.key"),
             "note: no SIXTEEN_SIGNING_KEY: SHA256SUMS and the .rpm files are not signed"),
            (Keys(gpg="A", next="B", cert="c.pem", cert_key="c.key", required=True), None),
        ]
        for keys, said in cases:
            with self.subTest(keys=keys):
                self.assertEqual(self.check(keys), said)

    def test_what_stops_it_is_named(self):
        cases = [
            (Keys(required=True), "^SIXTEEN_REQUIRE_SIGNATURE=1, but the environment lacks "
                                  r"SIXTEEN_SIGNING_KEY \(an OpenPGP key\) and SIXTEEN_CODESIGN_CERT"),
            (Keys(gpg="A", required=True), "lacks SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY "
                                           r"\(a code-signing certificate and its key\)$"),
            (Keys(gpg="Z"), r"^SIXTEEN_SIGNING_KEY: gpg has no secret key 'Z' \(GNUPGHOME=/keys\)$"),
            (Keys(gpg="A", next="Z"), "^SIXTEEN_NEXT_SIGNING_KEY: gpg has no secret key 'Z'"),
            (Keys(next="B"), "^SIXTEEN_NEXT_SIGNING_KEY follows a SIXTEEN_SIGNING_KEY: give both$"),
            (Keys(cert="c.pem"), "^SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY go together"),
            (Keys(cert_key="c.key"), "^SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY go together"),
            (Keys(cert="gone.pem", cert_key="c.key"), "^cannot read the code-signing file gone.pem$"),
        ]
        for keys, message in cases:
            with self.subTest(keys=keys), self.assertRaisesRegex(signing.Failed, message):
                self.check(keys)

    def test_a_missing_tool_is_named_with_its_package(self):
        with mock.patch.object(signing.shutil, "which", return_value=None), \
                self.assertRaisesRegex(signing.Failed, r"^signing needs gpg \(Debian: gnupg\)$"):
            signing.check(Keys(gpg="A"), HOME, has_secret_key=lambda k: True)

    def test_the_keys_come_from_the_environment(self):
        env = {"SIXTEEN_SIGNING_KEY": "A", "SIXTEEN_NEXT_SIGNING_KEY": "B",
               "SIXTEEN_CODESIGN_CERT": "c.pem", "SIXTEEN_CODESIGN_KEY": "c.key",
               "SIXTEEN_REQUIRE_SIGNATURE": "1"}
        self.assertEqual(Keys.of(env), Keys("A", "B", "c.pem", "c.key", True))
        self.assertEqual(Keys.of({"SIXTEEN_REQUIRE_SIGNATURE": "yes"}), Keys())
        self.assertEqual(Keys("A", "B").openpgp(), ["A", "B"])
        self.assertEqual(Keys("A").openpgp(), ["A"])


class Rpm(unittest.TestCase):
    def sign(self, env, tty):
        with mock.patch.object(signing.shutil, "which", return_value="/usr/bin/gpg"), \
                mock.patch.object(signing.os, "isatty", return_value=tty), \
                mock.patch.object(signing.os, "ttyname", return_value="/dev/pts/9"), \
                mock.patch.object(signing.subprocess, "run") as run, mock.patch("sys.stdout"):
            run.return_value.returncode = 0
            signing.sign_rpm(Keys(gpg="ABCD"), "/d/x.rpm", env)
        (call,) = run.call_args_list
        return call.args[0], call.kwargs["env"]

    def test_rpmsign_gets_gpg_the_key_and_a_terminal_or_none(self):
        # rpmsign warns when GPG_TTY is unset: it is set, empty without a terminal.
        cases = [({}, True, "/dev/pts/9"), ({}, False, ""), ({"GPG_TTY": "/dev/tty3"}, True, "/dev/tty3"),
                 ({"GPG_TTY": ""}, True, "")]
        for env, tty, given in cases:
            with self.subTest(env=env, tty=tty):
                command, used = self.sign(env, tty)
                self.assertEqual(used["GPG_TTY"], given)
                self.assertEqual(command, ["rpmsign", "--addsign", "--define", "__gpg /usr/bin/gpg",
                                           "--define", "_gpg_name ABCD", "--define",
                                           "_gpg_digest_algo sha256", "/d/x.rpm"])


class Beside(unittest.TestCase):
    """pacman's signatures, by a throwaway key: a binary one beside each
    Arch Linux package of the folder, none for a repository's copy."""

    @classmethod
    def setUpClass(cls):
        if not signing.shutil.which("gpg"):
            raise unittest.SkipTest("no gpg")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.home = gpg_home.make(cls, Path(cls.tmp.name))
        cls.env = {"GNUPGHOME": str(cls.home), "PATH": "/usr/bin:/bin"}
        made = subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                               "signing unit test <unit@example.invalid>", "ed25519", "sign", "1d"],
                              env=cls.env, capture_output=True)
        if made.returncode:
            raise unittest.SkipTest("gpg makes no key here")
        cls.key = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"], env=cls.env,
                                 capture_output=True, text=True).stdout.split("fpr:::::::::")[1].split(":")[0]

    def test_each_arch_package_gets_a_binary_signature_beside_it(self):
        dist = Path(self.tmp.name) / "dist"
        names = ["sixteen-1.0.0-1-x86_64.pkg.tar.zst", "sixteen-keyring-1.0.0-1-any.pkg.tar.zst",
                 "pacman/x86_64/sixteen-0.9.0-1-x86_64.pkg.tar.zst", "sixteen-1.0.0-1.x86_64.tar.gz"]
        for name in names:
            (dist / name).parent.mkdir(parents=True, exist_ok=True)
            (dist / name).write_bytes(name.encode())
        with mock.patch.dict(signing.os.environ, self.env):
            signing.sign_besides(Keys(gpg=self.key), dist)
        self.assertEqual(sorted(p.relative_to(dist).as_posix() for p in dist.rglob("*.sig")),
                         [names[0] + ".sig", names[1] + ".sig"])
        for name in names[:2]:
            signature = (dist / f"{name}.sig").read_bytes()
            self.assertFalse(signature.startswith(b"-----BEGIN"), "armored, where pacman reads binary")
            done = subprocess.run(["gpg", "--batch", "--status-fd", "1", "--verify", f"{dist / name}.sig",
                                   str(dist / name)], env=self.env, capture_output=True, text=True)
            self.assertIn(f"VALIDSIG {self.key}", done.stdout)
            # SHA256: digest algorithm 8 in the VALIDSIG line.
            self.assertRegex(done.stdout, r"VALIDSIG \S+ \S+ \S+ \S+ \S+ \S+ \S+ 8 ")
        (dist / names[0]).write_bytes(b"changed")
        done = subprocess.run(["gpg", "--batch", "--verify", f"{dist / names[0]}.sig", str(dist / names[0])],
                              env=self.env, capture_output=True)
        self.assertNotEqual(done.returncode, 0)


class Unsigned(unittest.TestCase):
    def test_sums_cover_every_file_and_no_old_signature_stays(self):
        with tempfile.TemporaryDirectory() as tmp:
            dist = Path(tmp)
            (dist / "apt/pool").mkdir(parents=True)
            (dist / "apt/pool/a.deb").write_bytes(b"a")
            (dist / "b.zip").write_bytes(b"b")
            (dist / "SHA256SUMS.asc").write_text("an old signature")
            before = {p: p.read_bytes() for p in (dist / "apt/pool/a.deb", dist / "b.zip")}
            for step in (signing.packages, signing.installers, signing.sums):
                step(Keys(), dist)
            self.assertEqual(sorted(p.name for p in dist.iterdir()), ["SHA256SUMS", "apt", "b.zip"])
            self.assertEqual({p: p.read_bytes() for p in before}, before)
            lines = (dist / "SHA256SUMS").read_text().splitlines()
            self.assertEqual([line.split("  ")[1] for line in lines], ["apt/pool/a.deb", "b.zip"])
            done = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=dist,
                                  capture_output=True)
            self.assertEqual(done.returncode, 0, done.stdout)

    def test_a_wrong_command_is_a_usage_error(self):
        for argv in ([], ["sums"], ["sums", "/nonexistent/folder"], ["check", "x"], ["sign", "."],
                     ["end-agents", ".", "notapid"]):
            with self.subTest(argv=argv), mock.patch("sys.stderr"):
                self.assertEqual(signing.main(argv, {}), 2)


def entry(proc, pid, comm, cmdline, environ=()):
    folder = Path(proc) / str(pid)
    folder.mkdir(parents=True)
    (folder / "comm").write_text(comm + "\n")
    (folder / "cmdline").write_bytes(b"".join(a.encode() + b"\0" for a in cmdline))
    (folder / "environ").write_bytes(b"".join(e.encode() + b"\0" for e in environ))
    return folder


class Homes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.proc = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_an_agents_home_is_its_homedir_or_its_environments(self):
        cases = [
            ("gpg-agent", ["gpg-agent", "--homedir", "/t/g", "--daemon"], ["GNUPGHOME=/x"], "/t/g"),
            ("gpg-agent", ["gpg-agent", "--daemon"], ["HOME=/h", "GNUPGHOME=/t/e"], "/t/e"),
            ("gpg-agent", ["gpg-agent", "--daemon"], ["GNUPGHOME=", "HOME=/h"], "/h/.gnupg"),
            ("gpg-agent", ["gpg-agent", "--daemon"], [], "/.gnupg"),
            ("gpg", ["gpg", "--homedir", "/t/g"], [], None),
        ]
        for pid, (comm, cmdline, environ, home) in enumerate(cases, 100):
            with self.subTest(cmdline=cmdline, environ=environ):
                self.assertEqual(signing.agent_home(entry(self.proc, pid, comm, cmdline, environ)), home)
        self.assertIsNone(signing.agent_home(self.proc / "99999"))

    def test_a_folders_agents_are_those_of_it_and_inside_it(self):
        entry(self.proc, 7, "gpg-agent", ["gpg-agent", "--homedir", "/t/a"])
        entry(self.proc, 30, "gpg-agent", ["gpg-agent", "--homedir", "/t/a/root/gnupg"])
        entry(self.proc, 200, "gpg-agent", ["gpg-agent", "--homedir", "/t/ab"])
        entry(self.proc, 8, "gpg", ["gpg", "--homedir", "/t/a"])
        (self.proc / "self").mkdir()
        for folder in ("/t/a", "/t/a/"):
            with self.subTest(folder=folder):
                self.assertEqual(signing.agents(folder, self.proc), [7, 30])
        self.assertEqual(signing.agents("/t/ab", self.proc), [200])
        self.assertEqual(signing.agents("/t/c", self.proc), [])


# A stand-in agent: a process whose name is gpg-agent, with a home, that
# ends on SIGTERM or, stubborn, ignores it.
AGENT = """#!{python}
import signal, sys, time
if sys.argv[-1] == "stubborn":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
print("ready", flush=True)
time.sleep(60)
"""


class Ending(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.top = Path(self.tmp.name)
        self.program = self.top / "gpg-agent"
        self.program.write_text(AGENT.format(python=sys.executable))
        self.program.chmod(0o755)
        self.started = []

    def tearDown(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdout.close()
        self.tmp.cleanup()

    def agent(self, home, *extra):
        process = subprocess.Popen([self.program, "--homedir", home, *extra], stdout=subprocess.PIPE)
        self.started.append(process)
        self.assertEqual(process.stdout.readline(), b"ready\n")
        return process

    def end(self, *args, **options):
        with mock.patch.object(signing.subprocess, "run") as run, mock.patch("sys.stdout"), \
                mock.patch("sys.stderr") as stderr:
            ended = signing.end_agents(*args, **options)
        return ended, [c.args[0] for c in run.call_args_list], stderr

    def test_it_ends_them_but_for_those_kept_and_removes_their_socket_folders(self):
        with_socket, without = self.top / "own", self.top / "other"
        with_socket.mkdir()
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(str(with_socket / "S.gpg-agent"))
        first, second, kept = self.agent(str(with_socket)), self.agent(str(without)), self.agent(str(without))
        ended, run, _ = self.end(str(self.top), [kept.pid])
        self.assertTrue(ended)
        # Ended, not waited for by its parent (this test): a zombie.
        for process in (first, second):
            self.assertFalse(signing.stopping.running(process.pid))
            self.assertEqual(process.wait(timeout=5), -signal.SIGTERM)
        self.assertTrue(signing.stopping.running(kept.pid))
        self.assertEqual(run, [["gpgconf", "--homedir", str(without), "--remove-socketdir"]])

    def test_one_that_outlives_sigterm_is_killed_and_said(self):
        stubborn = self.agent(str(self.top / "home"), "stubborn")
        begun = time.monotonic()
        ended, _, stderr = self.end(str(self.top), patience=0.5)
        self.assertFalse(ended)
        self.assertGreaterEqual(time.monotonic() - begun, 0.5)
        self.assertEqual(stubborn.wait(timeout=5), -signal.SIGKILL)
        said = "".join(c.args[0] for c in stderr.write.call_args_list)
        self.assertIn(f"gpg-agent {stubborn.pid} outlived SIGTERM by 0.5 s: killing it", said)

    def test_none_to_end_is_no_work(self):
        ended, run, _ = self.end(str(self.top))
        self.assertEqual((ended, run), (True, []))


if __name__ == "__main__":
    unittest.main()
