#!/usr/bin/env python3
"""Signs each Windows executable inside a zip with osslsigncode, writing
the zip again with its members as they were (names, order, times, modes):
CPack strips the program as it packs, and stripping would break a
signature made before.

    sign_zip.py ZIP CERT KEY URL
    sign_zip.py members ZIP     each member's name, time and mode, in
                                order, a line each: what signing keeps
"""

import os
import subprocess
import sys
import tempfile
import zipfile

import stopping


def osslsigncode(cert, key, url):
    """A signer: the bytes of an executable, signed with CERT and KEY."""
    def sign(data, tmp):
        unsigned, out = os.path.join(tmp, "unsigned.exe"), os.path.join(tmp, "out.exe")
        with open(unsigned, "wb") as f:
            f.write(data)
        # No timestamp: no time server is reached from here.
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-n", "sixteen",
                        "-i", url, "-in", unsigned, "-out", out], check=True, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            data = f.read()
        os.remove(out)
        return data
    return sign


def sign_zip(path, sign):
    """Replaces each .exe member of the zip at PATH by SIGN(its bytes,
    a temporary folder), in place; fails if it has none."""
    signed_count = 0
    with tempfile.TemporaryDirectory() as tmp:
        signed = os.path.join(tmp, "signed.zip")
        with zipfile.ZipFile(path) as old, zipfile.ZipFile(signed, "w") as new:
            for info in old.infolist():
                data = old.read(info)
                if info.filename.endswith(".exe"):
                    print(f"signing {os.path.basename(path)}: {info.filename}", flush=True)
                    data = sign(data, tmp)
                    signed_count += 1
                new.writestr(info, data)
        if not signed_count:
            sys.exit(f"no executable to sign in {path}")
        os.replace(signed, path)


def members(path):
    """A line for each member of the zip at PATH, in order: its name, time
    and mode, which signing keeps as they were."""
    with zipfile.ZipFile(path) as z:
        return [f"{i.filename} {i.date_time} {oct(i.external_attr >> 16)}" for i in z.infolist()]


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "members":
        print("\n".join(members(sys.argv[2])))
    elif len(sys.argv) == 5:
        stopping.handle()
        sign_zip(sys.argv[1], osslsigncode(*sys.argv[2:]))
    else:
        sys.exit(f"usage: {sys.argv[0]} ZIP CERT KEY URL | members ZIP")
