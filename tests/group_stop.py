#!/usr/bin/env python3
"""Stops a command the way a terminal's Ctrl-C or a CI runner's cancel
does, with INT or TERM to its whole process group, and says what it left:
files in its temporary folder, processes, mounts. By hand, not a test:

    tests/group_stop.py [--signal TERM,INT] [--at 0.5,1-3] [--when GLOB]
        [--runs N] [--again SECONDS] [--hog] [--patience SECONDS]
        [--quiet] [--verbose] -- COMMAND...

    tests/group_stop.py --at 0.3,1.2 --when '*/entry.words' --runs 5 --hog \\
        -- ctest --preset linux-musl-x86_64 -R deb-and-rpm

Each run starts COMMAND in a session and process group of its own, with
TMPDIR an empty folder of the run's, and sends the signal to the group at
each point: --at SECONDS after the start (A-B: a time between A and B,
drawn anew each run), --when a path matching GLOB appears under that
TMPDIR. --again sends the same signal a second time, as the forwarded copy
of a stopped script does. The harness is the subreaper of everything
COMMAND starts, so it waits, up to --patience seconds, until the last of
them has ended, and names those a signal other than the one it sent
ended (SIGPIPE: one wrote to a reader that had gone); --verbose names how
each process it reaped ended. A run is clean when no process is left
(none of its descendants, none with its marker in the environment),
TMPDIR is empty and the mount table is as before; what a run left is
removed once reported, and the status is 1 when a run was not clean.
--hog keeps every CPU this process may use busy meanwhile; --quiet sends
COMMAND's own output to /dev/null.
"""
import argparse
import ctypes
import glob
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from stopping import children  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
MARKER = "SIXTEEN_GROUP_STOP"
# The group of the run under way, which the harness ends if it is stopped itself.
_current = {"group": None}


def parse_points(at, when):
    """The points of --at and --when, in order: ("at", low, high) with
    low == high for a fixed time, ("when", GLOB)."""
    points = []
    for word in ",".join(at).split(",") if at else []:
        word = word.strip()
        if not word:
            continue
        low, _, high = word.partition("-")
        low = float(low)
        high = float(high) if high else low
        if low < 0 or high < low:
            raise ValueError(f"not a time or a range of times: {word}")
        points.append(("at", low, high))
    points += [("when", pattern) for pattern in when or ()]
    return points


def point_name(point):
    if point[0] == "when":
        return f"when {point[1]} appears"
    if point[1] == point[2]:
        return f"at {point[1]:g} s"
    return f"at {point[1]:g}-{point[2]:g} s"


def parse_signals(words):
    numbers = []
    for word in ",".join(words).split(","):
        name = word.strip().upper()
        if not name.startswith("SIG"):
            name = "SIG" + name
        try:
            numbers.append(signal.Signals[name])
        except KeyError:
            raise ValueError(f"not a signal: {word}") from None
    return numbers


def ending(status):
    """How a process ended, from its waitid result."""
    if status.si_code == os.CLD_EXITED:
        return f"exit {status.si_status}"
    return signal.Signals(status.si_status).name


def mounts():
    """The mount table of this mount namespace: (mount point, source, type)."""
    table = set()
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            dash = fields.index("-")
            table.add((fields[4], fields[dash + 2], fields[dash + 1]))
    return table


def command_lines():
    """Every process's id and command line."""
    lines = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    lines[int(name)] = " ".join(f.read().replace(b"\0", b" ").decode(errors="replace").split())
            except OSError:
                pass
    return lines


def marked(token):
    """The processes whose environment holds the run's marker."""
    found = []
    entry = f"{MARKER}={token}".encode()
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != os.getpid():
            try:
                with open(f"/proc/{name}/environ", "rb") as f:
                    if entry in f.read().split(b"\0"):
                        found.append(int(name))
            except OSError:
                pass
    return found


def left_files(folder, depth=2):
    """The paths under FOLDER, relative to it and sorted, those DEPTH deep
    at most, and how many paths there are in all."""
    paths, count = [], 0
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            count += 1
            path = os.path.relpath(os.path.join(top, name), folder)
            if path.count(os.sep) < depth:
                paths.append(path)
    return sorted(paths), count


def reap(until, known, hogs):
    """Waits for every child (this process is the subreaper of all COMMAND
    started) until UNTIL; returns how each ended, by pid, and whether all
    did."""
    ends = {}
    while True:
        try:
            status = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            return ends, True
        if status is None:
            if not [p for p in children() if p not in hogs]:
                return ends, True
            if time.monotonic() > until:
                return ends, False
            time.sleep(0.01)
            continue
        if status.si_pid in hogs:
            # A hog does not end before the harness ends it.
            os.waitpid(status.si_pid, 0)
            continue
        try:
            with open(f"/proc/{status.si_pid}/stat") as f:
                comm = f.read().split("(", 1)[1].rsplit(")", 1)[0]
        except OSError:
            comm = "?"
        os.waitpid(status.si_pid, 0)
        ends[status.si_pid] = (known.get(status.si_pid) or comm, ending(status))


def run_once(command, number, point, again, patience, hogs, quiet=False, verbose=False):
    """One run stopped at POINT; returns (clean, report lines)."""
    lines = []
    with tempfile.TemporaryDirectory(prefix="group-stop.") as folder:
        tmpdir = os.path.join(folder, "tmp")
        os.mkdir(tmpdir)
        token = f"{os.getpid()}.{time.monotonic_ns()}"
        env = dict(os.environ, TMPDIR=tmpdir, **{MARKER: token})
        before = mounts()
        started = time.monotonic()
        leader = subprocess.Popen(command, env=env, start_new_session=True,
                                  stdout=subprocess.DEVNULL if quiet else None,
                                  stderr=subprocess.DEVNULL if quiet else None)
        _current["group"] = leader.pid
        if point[0] == "at":
            deadline = started + random.uniform(point[1], point[2])
        reached = False
        while leader.poll() is None:
            if point[0] == "at":
                reached = time.monotonic() >= deadline
            else:
                reached = bool(glob.glob(os.path.join(tmpdir, point[1])))
            if reached:
                break
            time.sleep(0.005)
        known = command_lines()
        sent = time.monotonic() - started
        if reached:
            try:
                os.killpg(leader.pid, number)
            except ProcessLookupError:
                reached = False
        if reached and again is not None:
            time.sleep(again)
            try:
                os.killpg(leader.pid, number)
            except ProcessLookupError:
                pass
        ends, all_ended = reap(time.monotonic() + patience, known, hogs)
        _current["group"] = None
        if leader.pid in ends:
            status = ends.pop(leader.pid)[1]
            leader.returncode = 0  # reaped here, not by Popen
        else:
            code = leader.returncode
            status = f"exit {code}" if code >= 0 else signal.Signals(-code).name
        what = f"{signal.Signals(number).name} {point_name(point)}"
        if reached:
            lines.append(f"{what}: sent at {sent:.2f} s; {command[0]} ended: {status}")
        else:
            lines.append(f"{what}: not reached, {command[0]} ended first ({status}) at {sent:.2f} s")
        for pid, (name, how) in sorted(ends.items()):
            if verbose or not how.startswith("exit ") and how != signal.Signals(number).name:
                lines.append(f"  ended by {how}: {name} (pid {pid})")
        clean = True
        alive = [p for p in children() if p not in hogs]
        escaped = [p for p in marked(token) if p not in alive]
        if not all_ended or escaped:
            clean = False
            now = command_lines()
            for pid in alive + escaped:
                lines.append(f"  LEFT a process: {pid} {now.get(pid, '?')}")
            for pid in alive + escaped:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            reap(time.monotonic() + 10, known, hogs)
        files, count = left_files(tmpdir)
        if count:
            clean = False
            lines.append(f"  LEFT {count} paths in TMPDIR: " + " ".join(files) + (" ..." if count > len(files) else ""))
        for mount in sorted(mounts() - before):
            clean = False
            lines.append(f"  LEFT a mount: {mount[0]} ({mount[2]} from {mount[1]})")
        for mount in sorted(before - mounts()):
            lines.append(f"  gone meanwhile, a mount: {mount[0]}")
        if clean:
            lines[0] += "; clean"
        subprocess.run(["rm", "-rf", tmpdir])
    return clean, lines


def hog():
    """A busy process on each CPU this process may use."""
    pids = []
    for cpu in sorted(os.sched_getaffinity(0)):
        pid = os.fork()
        if pid == 0:
            try:
                os.sched_setaffinity(0, {cpu})
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                while True:
                    pass
            finally:
                os._exit(0)
        pids.append(pid)
    return pids


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--signal", action="append", default=[], help="TERM, INT, ... (default TERM,INT)")
    parser.add_argument("--at", action="append", default=[], help="seconds after the start, or A-B")
    parser.add_argument("--when", action="append", default=[], help="a glob under the run's TMPDIR")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--again", type=float, help="a second signal, SECONDS after the first")
    parser.add_argument("--patience", type=float, default=120.0)
    parser.add_argument("--hog", action="store_true")
    parser.add_argument("--quiet", action="store_true", help="COMMAND's output to /dev/null")
    parser.add_argument("--verbose", action="store_true", help="how every process the harness reaped ended")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args(argv)
    try:
        numbers = parse_signals(args.signal or ["TERM,INT"])
        points = parse_points(args.at, args.when)
    except ValueError as e:
        parser.error(str(e))
    if not points:
        parser.error("no point: --at or --when")
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("group_stop.py: cannot become the subreaper of what it starts", file=sys.stderr)
        return 2
    hogs = hog() if args.hog else []
    print(f"{'busy: %d CPUs; ' % len(hogs) if hogs else ''}{args.runs} run(s) at each of "
          f"{len(points)} point(s) for each of {', '.join(signal.Signals(n).name for n in numbers)}: "
          f"{' '.join(args.command)}", flush=True)
    runs = bad = 0
    try:
        for number in numbers:
            for point in points:
                for _ in range(args.runs):
                    clean, lines = run_once(args.command, number, point, args.again, args.patience, set(hogs),
                                            args.quiet, args.verbose)
                    runs += 1
                    bad += not clean
                    print("\n".join(lines), flush=True)
    finally:
        if _current["group"]:
            try:
                os.killpg(_current["group"], signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in hogs:
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)
    print(f"{runs - bad} of {runs} runs clean")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
