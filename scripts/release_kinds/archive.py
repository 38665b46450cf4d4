"""A Linux target's .tar.gz, as cpack packs it: its program is the file
in its bin folder."""
import hashlib
import tarfile
from pathlib import PurePosixPath

from release_kinds import differs as compare  # noqa: F401

remake = None


def tar_programs(tar, folder="bin"):
    """The SHA-256 of each file directly in a FOLDER of an open tar."""
    found = set()
    for member in tar.getmembers():
        parts = PurePosixPath(member.name).parts
        if member.isfile() and folder in parts[:-1] and parts[parts.index(folder) + 1:][:-1] == ():
            found.add(hashlib.sha256(tar.extractfile(member).read()).hexdigest())
    return found


def programs(path):
    with tarfile.open(path) as tar:
        return tar_programs(tar)
