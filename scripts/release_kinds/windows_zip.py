"""A Windows target's zip, whose executables are signed inside it
(scripts/sign_zip.py): its program is the file in its bin folder."""
import hashlib
import zipfile
from pathlib import PurePosixPath


remake = None


def members(path, unsign=None):
    """A zip's members as (name, time, attributes, method, data), each .exe
    through UNSIGN."""
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.date_time, i.external_attr, i.compress_type,
                 unsign(z.read(i)) if unsign and i.filename.endswith(".exe") else z.read(i))
                for i in z.infolist()]


def compare(name, published, rebuilt, rebuild):
    """A signed zip was written again around its signed executables: the
    same members, in order, with the same times, modes and bytes once the
    signatures are off, are the same zip, signed."""
    if members(published, rebuild.unsign) == members(rebuilt):
        return True, "identical with its executables' Authenticode signatures taken off"
    return False, "its members differ, signatures taken off"


def programs(path):
    with zipfile.ZipFile(path) as z:
        return {hashlib.sha256(z.read(i)).hexdigest() for i in z.infolist()
                if PurePosixPath(i.filename).parent.name == "bin" and not i.is_dir()}
