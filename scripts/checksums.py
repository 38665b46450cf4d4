#!/usr/bin/env python3
"""SHA256SUMS, the release's checksums, and its signature SHA256SUMS.asc:
written, read and checked here alone, by the release, the repositories
and the rebuild.

    checksums.py write DIR     DIR/SHA256SUMS over every file under DIR
                               (but SHA256SUMS and its signature), by its
                               path within DIR, in byte order, as
                               `sha256sum -c` reads it

A signature is good when gpgv's --status-fd lines hold a VALIDSIG and no
bad, expired or revoked one: a file signed by two keys (a change of key)
is good to a user who holds either, though gpgv's status is then 2 for
the signature whose key is missing.
"""
import re
import subprocess
import sys
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from buildinfo import sha256  # noqa: E402

NAME = "SHA256SUMS"
SIGNATURE = "SHA256SUMS.asc"
LINE = re.compile(r"([0-9a-f]{64}) [ *](.+)")


def text(folder):
    """SHA256SUMS's text of every file under FOLDER but it and its signature."""
    folder = Path(folder)
    paths = sorted((p.relative_to(folder).as_posix() for p in folder.rglob("*")
                    if p.is_file() and not p.is_symlink()), key=lambda p: p.encode())
    lines = []
    for path in paths:
        if path in (NAME, SIGNATURE):
            continue
        # sha256sum -c would read such a name escaped, which it is not here.
        if "\\" in path or "\n" in path:
            raise ValueError(f"{path}: a backslash or line end in a name")
        lines.append(f"{sha256(folder / path)}  {path}\n")
    return "".join(lines)


def write(folder):
    (Path(folder) / NAME).write_text(text(folder))


def parse(content):
    """({path: SHA-256}, [problem]) of a SHA256SUMS's text: each line that
    is not "SHA256  PATH", or names a path a second time, is a problem."""
    sums, problems = {}, []
    for number, line in enumerate(content.splitlines(), 1):
        found = LINE.fullmatch(line)
        if not found:
            problems.append(f"{NAME} line {number} is not 'SHA256  FILE'")
        elif found[2] in sums:
            problems.append(f"{NAME} line {number} names {found[2]} a second time")
        else:
            sums[found[2]] = found[1]
    return sums, problems


def read(folder):
    """({path: SHA-256}, [problem]) of FOLDER's SHA256SUMS."""
    path = Path(folder) / NAME
    if not path.is_file():
        return {}, [f"no {NAME} in {folder}"]
    return parse(path.read_text())


def problems(folder):
    """What is wrong with FOLDER against its SHA256SUMS: a line unread, a
    file missing or of another hash."""
    sums, found = read(folder)
    for name, digest in sums.items():
        path = Path(folder) / name
        if not path.is_file():
            found.append(f"{name}: missing")
        elif sha256(path) != digest:
            found.append(f"{name}: not the SHA-256 that {NAME} gives")
    return found


def valid_signers(status):
    """The primary keys' fingerprints that gpgv's --status-fd lines STATUS
    find a good signature of; none where any signature is bad, expired or
    revoked."""
    if re.search(r"^\[GNUPG:\] (BADSIG|EXPKEYSIG|REVKEYSIG) ", status, re.M):
        return []
    return re.findall(r"^\[GNUPG:\] VALIDSIG .* ([0-9A-F]{40})$", status, re.M)


def signers(folder, keyring):
    """(fingerprints, gpgv's messages): the keys of KEYRING (a binary
    keyring file) that FOLDER's SHA256SUMS.asc is a good signature by."""
    folder = Path(folder)
    done = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", str(keyring),
                           str(folder / SIGNATURE), str(folder / NAME)],
                          capture_output=True, text=True)
    return valid_signers(done.stdout), done.stderr.strip()


def main(argv):
    if len(argv) == 2 and argv[0] == "write":
        write(argv[1])
        return 0
    sys.exit(__doc__.split("\n\n")[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
