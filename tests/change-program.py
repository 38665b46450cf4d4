"""Changes one byte of the program inside a release archive, and its line
in SHA256SUMS to match: a release whose sums still check but whose program
is not what its source builds, for the rebuild to refuse.

    python3 tests/change-program.py DIST ARCHIVE
"""
import gzip
import hashlib
import io
import sys
import tarfile
from pathlib import Path


def change_program(archive: Path) -> None:
    out = io.BytesIO()
    changed = False
    with tarfile.open(archive) as old, \
            tarfile.open(fileobj=out, mode="w", format=old.format) as new:
        for member in old.getmembers():
            data = old.extractfile(member).read() if member.isfile() else None
            if member.name.endswith("/bin/sixteen"):
                data = data[:-1] + bytes([data[-1] ^ 1])
                changed = True
            new.addfile(member, io.BytesIO(data) if data is not None else None)
    if not changed:
        sys.exit(f"{archive}: no bin/sixteen in it")
    archive.write_bytes(gzip.compress(out.getvalue(), 9, mtime=0))


def update_sum(dist: Path, name: str) -> None:
    sums = dist / "SHA256SUMS"
    digest = hashlib.sha256((dist / name).read_bytes()).hexdigest()
    lines = sums.read_text().splitlines()
    found = [i for i, line in enumerate(lines) if line.endswith(f"  {name}")]
    if len(found) != 1:
        sys.exit(f"{sums}: not one line for {name}")
    lines[found[0]] = f"{digest}  {name}"
    sums.write_text("\n".join(lines) + "\n")


def main() -> None:
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    dist, name = Path(sys.argv[1]), sys.argv[2]
    change_program(dist / name)
    update_sum(dist, name)
    print(f"changed: the program in {name}, and its line in SHA256SUMS")


if __name__ == "__main__":
    main()
