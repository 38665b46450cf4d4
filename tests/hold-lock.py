#!/usr/bin/env python3
"""Holds FILE's lock the way apt and dpkg take theirs (fcntl, the whole
file, for writing), as another apt would, until SECONDS have passed or a
signal ends it. Prints "held FILE" once it holds it.

    hold-lock.py FILE SECONDS
"""
import fcntl
import os
import signal
import sys
import time


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    path, seconds = argv[0], float(argv[1])
    # TERM, the test's way to end it, releases the lock as exit does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o640)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    print(f"held {path}", flush=True)
    time.sleep(seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
