"""An Arch Linux package (.pkg.tar.zst), whose OpenPGP signature is the
.sig beside it: its programs are the files of usr/bin, read by bsdtar."""
import hashlib
import subprocess

from release_kinds import differs as compare  # noqa: F401

remake = None


def pkginfo(path):
    """{key: value} of a package's .PKGINFO (a key given more than once:
    its last value)."""
    text = subprocess.run(["bsdtar", "-xOf", str(path), ".PKGINFO"], check=True,
                          capture_output=True, text=True).stdout
    return dict(line.split(" = ", 1) for line in text.splitlines() if " = " in line)


def purl(path):
    """pkg:alpm/sixteen/NAME@VERSION?arch=ARCH: the vendor is the
    project's own repository, not Arch's."""
    info = pkginfo(path)
    return f"pkg:alpm/sixteen/{info['pkgname']}@{info['pkgver']}?arch={info['arch']}"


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
