"""A throwaway gpg home for a class of unit tests, in the class's own
temporary folder: the agent gpg starts for it ends with the class and its
socket folder in the runtime folder goes, whatever ends the tests (INT
and TERM end them as they end a shell, through the class's cleanups)."""
import shutil
import signal
import subprocess
import sys
import unittest

# gpg makes and uses a secret key only through its agent, which a root
# holding gpg alone lacks.
TOOLS = ("gpg", "gpg-agent", "gpgconf")


def make(cls, top):
    """TOP/gnupg, made for CLS, undone by CLS's class cleanups; skips CLS
    where a tool of TOOLS is missing."""
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        raise unittest.SkipTest(f"needs {', '.join(missing)} (Debian: gnupg)")
    home = top / "gnupg"
    home.mkdir(mode=0o700)
    # Cleanups run last first: the agent ends, then its socket folder goes.
    for what in ("--remove-socketdir",), ("--kill", "all"):
        cls.addClassCleanup(subprocess.run, ["gpgconf", "--homedir", str(home), *what], capture_output=True)
    saved = {s: signal.signal(s, lambda n, _: sys.exit(128 + n)) for s in (signal.SIGINT, signal.SIGTERM)}
    cls.addClassCleanup(lambda: [signal.signal(s, h) for s, h in saved.items()])
    return home
