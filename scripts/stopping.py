"""How a script ends on INT or TERM, as a shell script does: with status
128 + the signal's number, once the commands it started have ended, so that
their cleanup runs (their own traps) and then its own (finally, with).

A command running when the signal comes gets it too (a signal sent to the
script alone would otherwise leave it running, and subprocess kills a
command with SIGKILL when an exception leaves its wait); the script ends
when the last of them has. A second signal is ignored: a terminal's Ctrl-C
reaches every process of the group, and the forwarded copy with it.

  stopping.handle()       at the start of a script's main
  with stopping.deferred():   around a cleanup, which a signal that comes
                              during it does not cut short: the script
                              ends as stopped once the block is done
"""
import contextlib
import os
import signal
import sys

SIGNALS = (signal.SIGINT, signal.SIGTERM)
_stopping = {"signal": 0, "waiting": (), "ended": False, "deferring": 0}


def children():
    """The process ids of this process's children, those not yet reaped
    included (Linux lists them per thread)."""
    pids = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/children") as f:
                pids += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return pids


def running(pid):
    """PID has not ended: it has a process entry that is not a zombie's."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _end_if_done():
    # Once: the cleanup that follows starts commands of its own.
    if _stopping["ended"] or _stopping["deferring"] or any(running(pid) for pid in _stopping["waiting"]):
        return
    _stopping["ended"] = True
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    raise SystemExit(128 + _stopping["signal"])


def _stop(number, _frame):
    if _stopping["signal"]:
        return
    _stopping["signal"] = number
    if _stopping["deferring"]:
        # A cleanup's own commands run on.
        return
    waiting = [pid for pid in children() if running(pid)]
    for pid in waiting:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass
    _stopping["waiting"] = tuple(waiting)
    # Each child's end comes as SIGCHLD; the last one's ends the script,
    # as the exception that the wait it interrupts passes on.
    signal.signal(signal.SIGCHLD, lambda *_: _end_if_done())
    _end_if_done()


@contextlib.contextmanager
def deferred():
    """A block, a cleanup, that INT or TERM does not cut short: a signal
    that comes during it ends the script once the block is done."""
    _stopping["deferring"] += 1
    try:
        yield
    finally:
        _stopping["deferring"] -= 1
    if _stopping["signal"]:
        _end_if_done()


def handle():
    """INT and TERM end the script as SystemExit(128 + N) once its running
    commands, which get the signal too, have ended."""
    for number in SIGNALS:
        signal.signal(number, _stop)


if __name__ == "__main__":
    sys.exit(__doc__)
