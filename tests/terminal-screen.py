#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal, as on a person's console, and
prints the screen a VT100 terminal shows afterwards.

    terminal-screen.py RAW_FILE COMMAND [ARG...]

Standard input, output and error of COMMAND are all the terminal. Prints
each of the 24 rows of an 80-column screen (trailing blanks dropped), then
"cursor: row R, column C" (from 1). The bytes the terminal received are
written to RAW_FILE. Exits with the status of COMMAND (128 + N for signal
N), or 2 when it cannot run it.
"""

import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

ROWS, COLUMNS = 24, 80
# Wine starts its server on a first run, which can take seconds.
TIMEOUT_SECONDS = 60

try:
    import pyte
except ImportError:
    print("python3 with the pyte module is needed (Debian: python3-pyte)",
          file=sys.stderr)
    sys.exit(2)


def run(command):
    """Returns the bytes COMMAND wrote to the terminal and its wait status."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ,
                        struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
            os.execvp(command[0], command)
        except OSError as error:
            os.write(2, f"{command[0]}: {error}\n".encode())
        os._exit(127)

    received = bytearray()
    status = None
    closed = False
    deadline = time.monotonic() + TIMEOUT_SECONDS
    while True:
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            print(f"no end within {TIMEOUT_SECONDS} s", file=sys.stderr)
            sys.exit(2)
        ready = False
        if closed:
            time.sleep(0.01)
        else:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    data = os.read(master, 4096)
                except OSError:  # EIO: every writer has closed the terminal
                    data = b""
                if data:
                    received += data
                    continue
                closed = True
        if status is None:
            done, wait_status = os.waitpid(pid, os.WNOHANG)
            if done:
                status = wait_status
        # Once the command is gone and nothing more is waiting, the output
        # is complete, even if a helper it left behind holds the terminal.
        if status is not None and (closed or not ready):
            break
    os.close(master)
    return bytes(received), status


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    raw_file, command = sys.argv[1], sys.argv[2:]
    received, status = run(command)
    with open(raw_file, "wb") as raw:
        raw.write(received)

    screen = pyte.Screen(COLUMNS, ROWS)
    stream = pyte.ByteStream(screen)
    stream.feed(received)
    for row in screen.display:
        print(row.rstrip())
    print(f"cursor: row {screen.cursor.y + 1}, column {screen.cursor.x + 1}")
    code = os.waitstatus_to_exitcode(status)
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
