"""An Arch Linux package (.pkg.tar.zst), whose OpenPGP signature is the
.sig beside it: its programs are the files of usr/bin, read by bsdtar."""
import hashlib
import subprocess

from release_kinds import differs as compare  # noqa: F401

remake = None


def programs(path):
    listed = subprocess.run(["bsdtar", "-tf", str(path)], check=True, capture_output=True,
                            text=True).stdout.split()
    found = set()
    for member in listed:
        if member.startswith("usr/bin/") and not member.endswith("/"):
            data = subprocess.run(["bsdtar", "-xOf", str(path), member], check=True,
                                  capture_output=True).stdout
            found.add(hashlib.sha256(data).hexdigest())
    return found
