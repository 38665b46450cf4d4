"""Unit tests of tests/group_stop.py: its points and signals as given, and
what it says of a command stopped by a signal to its group: clean when
the command's traps clean up, what is left when they do not, a process
that outlives it, and the SIGPIPE that ends a shell whose output's reader
the signal ended first. Each stop waits for a file the command makes, not
for a time."""
import contextlib
import io
import signal
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import group_stop  # noqa: E402

# The traps as the tests set them, then the folder, then "ready" in it and
# a command in the foreground that the signal ends.
SIGNAL_TRAPS = """
trap 'trap "" INT TERM; exit 130' INT
trap 'trap "" INT TERM; exit 143' TERM
"""
TRAPS = """
set -eu
tmp=
trap 'trap "" INT TERM; rm -rf "$tmp"' EXIT
""" + SIGNAL_TRAPS
WORK = """
tmp=$(trap '' INT TERM; mktemp -d)
echo "$tmp"
sh -c ': >"$1/ready"; exec sleep 30' sh "$tmp"
"""
# Its output goes to a reader that ends once it has read the first line,
# the folder's name; only then, with that reader gone and the command in
# the foreground started, does "reader-gone" appear and the signal come,
# which ends that command: sh says "Terminated". Both are orphans from the
# start, so that the harness, not a parent that the signal ends too, learns
# how the shell ended.
READER_GONE = """
( { exec sh -c "$1" 2>&1; } | {
	read -r folder
	exec <&-
	until [ -e "$folder/ready" ]; do sleep 0.01; done
	: >"$folder/reader-gone"
} & )
sleep 30
"""


def script(*parts):
    return "".join(parts)


class Parsing(unittest.TestCase):
    def test_points(self):
        self.assertEqual(group_stop.parse_points(["0.5,1-3", "2"], ["*/x"]),
                         [("at", 0.5, 0.5), ("at", 1.0, 3.0), ("at", 2.0, 2.0), ("when", "*/x")])
        self.assertEqual(group_stop.parse_points([], []), [])

    def test_bad_points(self):
        for word in ("3-1", "-1", "soon", "1-x"):
            with self.subTest(word=word), self.assertRaises(ValueError):
                group_stop.parse_points([word], [])

    def test_signals(self):
        self.assertEqual(group_stop.parse_signals(["TERM,int", "SIGHUP"]),
                         [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
        with self.assertRaises(ValueError):
            group_stop.parse_signals(["TERN"])

    def test_point_names(self):
        self.assertEqual(group_stop.point_name(("at", 1.0, 1.0)), "at 1 s")
        self.assertEqual(group_stop.point_name(("at", 0.5, 2.0)), "at 0.5-2 s")
        self.assertEqual(group_stop.point_name(("when", "*/x")), "when */x appears")

    def test_left_files(self):
        with tempfile.TemporaryDirectory() as folder:
            Path(folder, "a/b/c").mkdir(parents=True)
            Path(folder, "a/b/c/f").write_text("")
            Path(folder, "g").write_text("")
            self.assertEqual(group_stop.left_files(folder), (["a", "a/b", "g"], 5))


class Stops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # What the command leaves behind, orphaned, comes back to this
        # process, as it does to the harness run by hand.
        import ctypes
        if ctypes.CDLL(None).prctl(group_stop.PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise unittest.SkipTest("no subreaper here")

    def stop(self, command, when, number=signal.SIGTERM, patience=60):
        with contextlib.redirect_stdout(io.StringIO()):
            return group_stop.run_once(command, number, ("when", when), None, patience, set(), quiet=True)

    def test_traps_that_clean_up(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):
                clean, lines = self.stop(["sh", "-c", script(TRAPS, WORK)], "*/ready", number)
                self.assertTrue(clean, lines)
                self.assertIn(f"sh ended: exit {128 + number}; clean", lines[0])

    def test_no_traps_leave_the_folder(self):
        clean, lines = self.stop(["sh", "-c", WORK], "*/ready")
        self.assertFalse(clean)
        self.assertRegex("\n".join(lines), r"LEFT 2 paths in TMPDIR: tmp\.\w+ tmp\.\w+/ready$")

    def test_a_process_that_outlives_it(self):
        # setsid: in a session of its own, the signal to the group misses it.
        command = script(TRAPS, "setsid sleep 60 & ", WORK)
        # The harness waits that long for it, then names it and ends it.
        clean, lines = self.stop(["sh", "-c", command], "*/ready", patience=2)
        self.assertFalse(clean)
        self.assertRegex("\n".join(lines), r"LEFT a process: \d+ sleep 60")
        self.assertNotIn("paths in TMPDIR", "\n".join(lines))

    def test_output_reader_gone(self):
        # The traps alone: the shell's "Terminated" ends it by SIGPIPE.
        victim = script(TRAPS, WORK)
        clean, lines = self.stop(["sh", "-c", READER_GONE, "sh", victim], "*/reader-gone")
        self.assertFalse(clean)
        self.assertRegex("\n".join(lines), r"ended by SIGPIPE: sh -c set -eu .*\n  LEFT 3 paths")
        # With SIGPIPE caught, the write fails and the traps run.
        victim = script(TRAPS, "trap : PIPE\n", WORK)
        clean, lines = self.stop(["sh", "-c", READER_GONE, "sh", victim], "*/reader-gone")
        self.assertTrue(clean, lines)

    def test_stopped_as_it_cleans_up(self):
        # The signal comes while the EXIT trap runs, the test at its end:
        # a cleanup that ignores INT and TERM goes on to remove the folder.
        for ignores, left in (('trap "" INT TERM; ', False), ("", True)):
            with self.subTest(ignores=bool(ignores)):
                cleanup = f"""trap '{ignores}: >"$tmp/cleaning"; sleep 3; rm -rf "$tmp"' EXIT\n"""
                command = script("set -eu\n", cleanup, SIGNAL_TRAPS, "tmp=$(mktemp -d)\nexit 0\n")
                clean, lines = self.stop(["sh", "-c", command], "*/cleaning")
                self.assertEqual(clean, not left, lines)

    def test_not_reached(self):
        clean, lines = self.stop(["sh", "-c", "exit 3"], "never")
        self.assertTrue(clean)
        self.assertIn("not reached, sh ended first (exit 3)", lines[0])


if __name__ == "__main__":
    unittest.main()
