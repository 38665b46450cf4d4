"""Unit tests of scripts/stopping.py: a script stopped by INT or TERM, sent
to it alone or to its whole process group, passes the signal on to the
command it is running, waits for that command's cleanup, runs its own
finally, and ends with 128 + N; with no command running it ends at once."""
import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
import stopping  # noqa: E402

# The command the stopped script runs: its trap says which signal came,
# once, whatever a second one does. Its sleeps are short and in the
# foreground, where the trap runs after the one it interrupts.
COMMAND = """
trap 'trap "" INT TERM; echo INT >>"$1/command"; exit 130' INT
trap 'trap "" INT TERM; echo TERM >>"$1/command"; exit 143' TERM
echo ready
while :; do sleep 0.2; done
"""


def script(folder, with_command):
    """What the tests stop: a script that handles signals with stopping."""
    stopping.handle()
    try:
        if with_command == "cleanup":
            # Stopped in its cleanup, which goes on to its end.
            with stopping.deferred():
                print("ready", flush=True)
                # A command of the cleanup runs on to its end.
                subprocess.run(["sh", "-c", 'sleep 1; echo done >"$1/cleanup"', "sh", folder])
            Path(folder, "after").write_text("went on\n")
        elif with_command == "command":
            subprocess.run(["sh", "-c", COMMAND, "sh", folder])
        else:
            print("ready", flush=True)
            time.sleep(60)
        Path(folder, "after").write_text("went on\n")
    finally:
        Path(folder, "finally").write_text("ran\n")


class Stopping(unittest.TestCase):
    def stop(self, with_command, number, group):
        with tempfile.TemporaryDirectory() as folder:
            started = subprocess.Popen([sys.executable, "-B", __file__, "script", folder, with_command],
                                       stdout=subprocess.PIPE, text=True, start_new_session=True)
            self.assertEqual(started.stdout.readline(), "ready\n")
            if group:
                os.killpg(started.pid, number)
            else:
                started.send_signal(number)
            status = started.wait(timeout=50)
            started.stdout.close()
            left = {p.name: p.read_text() for p in Path(folder).iterdir()}
        return status, left

    def test_a_running_command_gets_the_signal_and_is_waited_for(self):
        for number in stopping.SIGNALS:
            for group in (False, True):
                with self.subTest(signal=number.name, group=group):
                    status, left = self.stop("command", number, group)
                    self.assertEqual(status, 128 + number)
                    self.assertEqual(left, {"command": number.name[3:] + "\n", "finally": "ran\n"})

    def test_with_no_command_it_ends_at_once(self):
        for number in stopping.SIGNALS:
            with self.subTest(signal=number.name):
                status, left = self.stop("none", number, False)
                self.assertEqual(status, 128 + number)
                self.assertEqual(left, {"finally": "ran\n"})

    def test_a_cleanup_is_not_cut_short(self):
        for number in stopping.SIGNALS:
            with self.subTest(signal=number.name):
                status, left = self.stop("cleanup", number, False)
                self.assertEqual(status, 128 + number)
                self.assertEqual(left, {"cleanup": "done\n", "finally": "ran\n"})

    def test_children_lists_a_started_command_until_it_is_reaped(self):
        child = subprocess.Popen(["sleep", "60"])
        try:
            self.assertIn(child.pid, stopping.children())
            self.assertTrue(stopping.running(child.pid))
        finally:
            child.kill()
            child.wait()
        self.assertNotIn(child.pid, stopping.children())
        self.assertFalse(stopping.running(child.pid))


if __name__ == "__main__":
    if sys.argv[1:2] == ["script"]:
        script(*sys.argv[2:])
    else:
        unittest.main()
