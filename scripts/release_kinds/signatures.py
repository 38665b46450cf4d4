"""How each signer's signature of a release file is checked, with only
the public parts: the release's OpenPGP keys and the certificate
authority of its code-signing certificate (scripts/release_files.py
names each signer's check). A check gives (good, what), or None for a
file that holds no signature of its own (a repository's index beside
the file that signs it)."""
import subprocess
import tempfile
import zipfile
from dataclasses import dataclass
from pathlib import Path

import checksums


@dataclass(frozen=True)
class Trust:
    """What a signature is checked against: KEYS, an armored OpenPGP public
    key file (one key or more), and CERT, a PEM certificate authority for
    Authenticode (None: osslsigncode's own); TMP, a work folder."""
    keys: Path
    cert: Path
    tmp: Path

    def keyring(self):
        """KEYS as the binary keyring gpgv reads, made once."""
        keyring = Path(self.tmp) / "keyring.gpg"
        if not keyring.exists():
            home = Path(self.tmp) / "gnupg"
            home.mkdir(mode=0o700, exist_ok=True)
            subprocess.run(["gpg", "--homedir", str(home), "--batch", "--yes", "--dearmor",
                            "--output", str(keyring), str(self.keys)], check=True, capture_output=True)
        return keyring


def openpgp(signature, data, trust):
    """A detached OpenPGP signature (or, DATA None, a clear-signed file),
    good when gpgv finds it valid by a key of TRUST's."""
    done = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", str(trust.keyring()),
                           str(signature), *([str(data)] if data else [])],
                          capture_output=True, text=True)
    found = checksums.valid_signers(done.stdout)
    if found:
        return True, f"{Path(signature).name}: a good OpenPGP signature by {' '.join(found)}"
    return False, f"{Path(signature).name}: no good OpenPGP signature by the keys given"


def openpgp_detached(path, trust):
    """SHA256SUMS, by SHA256SUMS.asc beside it."""
    signature = Path(path).with_name(checksums.SIGNATURE)
    if not signature.is_file():
        return False, f"no {checksums.SIGNATURE} beside it"
    return openpgp(signature, path, trust)


def openpgp_armoured(path, trust):
    """A file signed as uscan, %gpgverify and makepkg read it: by the
    armoured signature PATH.asc beside it."""
    signature = Path(f"{path}.asc")
    if not signature.is_file():
        return False, f"no {signature.name} beside it"
    return openpgp(signature, path, trust)


def openpgp_beside(path, trust):
    """A file signed as pacman reads it: by the binary signature PATH.sig
    beside it."""
    signature = Path(f"{path}.sig")
    if not signature.is_file():
        return False, f"no {signature.name} beside it"
    return openpgp(signature, path, trust)


# A repository index's signature files, and the file each signs (None:
# clear-signed).
REPOSITORY_SIGNATURES = {"InRelease": None, "Release.gpg": "Release", "repomd.xml.asc": "repomd.xml",
                         "sixteen.db.sig": "sixteen.db", "sixteen.files.sig": "sixteen.files"}


def openpgp_repository(path, trust):
    """An apt or dnf repository's signed index: its signature files are
    checked; the other files are covered by the index's hashes."""
    path = Path(path)
    if path.name not in REPOSITORY_SIGNATURES:
        return None
    signed = REPOSITORY_SIGNATURES[path.name]
    return openpgp(path, path.with_name(signed) if signed else None, trust)


def rpmsign(path, trust):
    """rpm -K, in an rpm database of its own holding the keys."""
    db = Path(tempfile.mkdtemp(dir=trust.tmp))
    subprocess.run(["rpm", "--dbpath", str(db), "--import", str(trust.keys)], check=True,
                   capture_output=True)
    done = subprocess.run(["rpm", "--dbpath", str(db), "-K", str(path)], capture_output=True, text=True)
    said = (done.stdout.strip() or done.stderr.strip()).rpartition(": ")[2]
    return done.returncode == 0 and said == "digests signatures OK", f"rpm -K: {said}"


def authenticode_bytes(data, trust, name):
    """An executable's Authenticode signature, by osslsigncode verify."""
    exe = Path(tempfile.mkdtemp(dir=trust.tmp)) / name
    exe.write_bytes(data)
    return authenticode(exe, trust)


def authenticode(path, trust):
    done = subprocess.run(["osslsigncode", "verify", *(["-CAfile", str(trust.cert)] if trust.cert else []),
                           "-in", str(path)], capture_output=True, text=True)
    good = done.returncode == 0 and "Signature verification: ok" in done.stdout
    return good, ("a good Authenticode signature" if good
                  else "no good Authenticode signature by the certificate authority given")


def authenticode_in_zip(path, trust):
    """Each .exe inside the zip, by its Authenticode signature."""
    with zipfile.ZipFile(path) as z:
        exes = [(i.filename, z.read(i)) for i in z.infolist() if i.filename.endswith(".exe")]
    if not exes:
        return False, "no .exe inside it to check"
    bad = [name for name, data in exes if not authenticode_bytes(data, trust, Path(name).name)[0]]
    if bad:
        return False, f"no good Authenticode signature on {' '.join(bad)}"
    return True, f"a good Authenticode signature on each of its {len(exes)} .exe"
