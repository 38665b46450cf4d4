"""An .rpm, which rpmsign signs in its header's signature: its programs
are its own digests of its files in a bin folder."""
import subprocess
from pathlib import PurePosixPath


remake = None


def digests(path):
    """[header digest, payload digest, signature] as rpm reads them."""
    return subprocess.run(["rpm", "-qp", "--nosignature", "--nodigest", "--qf",
                           "%{SHA256HEADER} %{PAYLOADDIGEST} %{SIGPGP}%{RSAHEADER}", str(path)],
                          capture_output=True, text=True).stdout.split(" ", 2)


def compare(name, published, rebuilt, rebuild):
    """An .rpm's signature lives outside its header: the same header and
    payload digests are the same package, signed."""
    a, b = digests(published), digests(rebuilt)
    if len(a) == 3 and len(b) == 3 and a[:2] == b[:2] and "(none)" not in a[:2]:
        return True, "identical with its signature taken off (header and payload digests)"
    return False, "its header or payload digests differ"


def programs(path):
    out = subprocess.run(["rpm", "-qp", "--nosignature", "--qf",
                          "%{FILEDIGESTALGO}\\n[%{FILENAMES} %{FILEDIGESTS}\\n]", str(path)],
                         check=True, capture_output=True, text=True).stdout
    algorithm, *lines = out.splitlines()
    if algorithm != "8":  # rpm's number for SHA-256
        return set()
    return {digest for name, _, digest in (l.rpartition(" ") for l in lines)
            if PurePosixPath(name).parent.name == "bin" and digest}
