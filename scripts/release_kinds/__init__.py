"""What each kind of release file does, one module a kind (or a family of
kinds that behave alike); scripts/release_files.py names each kind's module.

Every module may define the following; what it leaves out is a plain
file's (complete() gives it the defaults below), so a kind states only
what it does differently:

  compare(name, published, rebuilt, rebuild)
      (same, what) for a published file and the rebuild's, once their bytes
      differ: whether they are the same file signed, or made of signed
      files; REBUILD is a Rebuild below
  programs(path)
      the SHA-256 of each program the file holds, which the SBOM makes it
      depend on (default: an empty set, none)
  purl(path)
      the package URL of the file, where it is a package that a package
      manager names so (the SBOM gives it), or None (the default)
  remake
      None, or a function of a Rebuild that makes files again of the
      release's own files, giving {name within dist/: path}: what a
      comparator asks rebuild.remade(name) for (default: None)

compare's default is differs: other bytes are another file.

signatures.py, no kind's, holds how each signer's signature is checked.
"""
import subprocess
from dataclasses import dataclass, field
from pathlib import Path


def differs(name, published, rebuilt, rebuild):
    """Other bytes are another file."""
    return False, "differs"


def no_programs(path):
    return set()


def no_purl(path):
    return None


def same_as_remade(made_of):
    """compare, for a kind whose remake makes it again of the published
    files: the same file when the one made again has its bytes; MADE_OF
    says what it was made of."""
    def compare(name, published, rebuilt, rebuild):
        remade = rebuild.remade(name)
        if remade is None:
            return False, "differs: not made again"
        if Path(remade).read_bytes() == Path(published).read_bytes():
            return True, f"identical to the one made again of {made_of}"
        return False, "differs"
    return compare


DEFAULTS = {"compare": differs, "programs": no_programs, "purl": no_purl, "remake": None}


def complete(module):
    """MODULE, each behaviour it does not define taken as a plain file's."""
    for name, default in DEFAULTS.items():
        if not hasattr(module, name):
            setattr(module, name, default)
    return module


def remove_authenticode(data, tmp):
    """An executable's bytes with its Authenticode signature taken off, or
    as they are where it has none."""
    signed, out = Path(tmp) / "signed.exe", Path(tmp) / "unsigned.exe"
    signed.write_bytes(data)
    out.unlink(missing_ok=True)
    done = subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed), "-out", str(out)],
                          capture_output=True)
    return out.read_bytes() if done.returncode == 0 and out.exists() else data


@dataclass
class Rebuild:
    """What a comparator may use beside the two files: the published
    release DIST and what its BUILDINFO (INFO) records, its SOURCE
    archive, a work folder TMP and KIND_OF (a name's kind, or None)."""
    dist: Path
    tmp: Path
    info: object
    source: Path
    kind_of: object
    say: object = print
    made: dict = field(default_factory=dict)

    def unsign(self, data):
        """An executable's bytes, its Authenticode signature taken off."""
        folder = Path(self.tmp) / "exe"
        folder.mkdir(exist_ok=True)
        return remove_authenticode(data, folder)

    def remade(self, name):
        """The path of NAME as this tree's scripts make it of the release's
        own files, by its kind's remake, each remake run once; or None."""
        kind = self.kind_of(name)
        remake = kind and kind.behaviour.remake
        if remake is None:
            return None
        if remake not in self.made:
            self.made[remake] = remake(self)
        return self.made[remake].get(name)
