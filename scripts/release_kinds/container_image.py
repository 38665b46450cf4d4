"""The OCI image (scripts/oci-image.py): its programs are those in a bin
folder of each gzipped layer."""
import gzip
import io
import tarfile

from release_kinds import differs as compare  # noqa: F401
from release_kinds.archive import tar_programs

remake = None


def programs(path):
    found = set()
    with tarfile.open(path) as outer:
        for member in outer.getmembers():
            if not member.isfile() or not member.name.startswith("blobs/"):
                continue
            data = outer.extractfile(member).read()
            if data[:2] != b"\x1f\x8b":
                continue
            with tarfile.open(fileobj=io.BytesIO(gzip.decompress(data))) as layer:
                found |= tar_programs(layer)
    return found
