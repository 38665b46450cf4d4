"""A .deb, unsigned (apt's index signs the repository): its programs are
the files of a bin folder of its data.tar."""
import gzip
import io
import lzma
import tarfile
from pathlib import Path

from release_kinds import differs as compare  # noqa: F401
from release_kinds.archive import tar_programs

remake = None


def ar_members(data):
    """(name, bytes) of each member of an ar archive, as dpkg writes it."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    at = 8
    while at + 60 <= len(data):
        name = data[at:at + 16].decode().strip().rstrip("/")
        size = int(data[at + 48:at + 58].decode())
        yield name, data[at + 60:at + 60 + size]
        at += 60 + size + (size & 1)


def programs(path):
    for name, data in ar_members(Path(path).read_bytes()):
        if name.startswith("data.tar"):
            if name.endswith(".xz"):
                data = lzma.decompress(data)
            elif name.endswith(".gz"):
                data = gzip.decompress(data)
            with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                return tar_programs(tar)
    return set()
