"""A Windows Installer package (scripts/windows_installer.py), made of a
signed zip's program and signed itself: unsigned, or made again of the
published zip, it is the same package. msitools' msiextract, where it is
installed, finds the program in it."""
import hashlib
import shutil
import subprocess
import tempfile
from pathlib import Path

from release_kinds import windows_zip

# The streams in which an MSI holds its Authenticode signature (their
# names begin with \x05, as the package's own streams' do).
SIGNATURE_STREAMS = ("DigitalSignature", "MsiDigitalSignatureEx")


def contents(path, tmp):
    """An MSI's tables and streams as msidump writes them, but for its
    signature: what osslsigncode leaves when it takes a signature off is
    the same package in another layout of its compound file."""
    work = Path(tempfile.mkdtemp(dir=tmp))
    folder = work / "dump"
    folder.mkdir()
    # msidump writes the Icon table's files into the folder it runs in as
    # well (they are streams of _Streams too): into WORK, not the caller's.
    subprocess.run(["msidump", "-d", str(folder), "-t", "-s", str(Path(path).resolve())], check=True,
                   capture_output=True, cwd=work)
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file() and p.name.lstrip("\x05") not in SIGNATURE_STREAMS}


def compare(name, published, rebuilt, rebuild):
    """Its signature taken off; or, where its zip's program is signed (which
    no unsigned rebuild can make), its tables and files but the signature
    are those of the MSI made of the published zip."""
    if rebuild.unsign(published.read_bytes()) == rebuilt.read_bytes():
        return True, "identical with its Authenticode signature taken off"
    remade = rebuild.remade(name)
    if remade is not None and contents(published, rebuild.tmp) == contents(remade, rebuild.tmp):
        return True, ("the same tables and files, its signature aside, as the MSI made of "
                      "the release's own zip, whose program is compared with the rebuild's")
    return False, "differs"


def remake(rebuild):
    """The MSIs made again by this tree's scripts of the release's own
    zips, and winget's and scoop's manifests of the published zips and
    MSIs, naming them where BUILDINFO says the release is published."""
    import windows_installer
    import windows_manifests
    dist, folder, made = rebuild.dist, Path(rebuild.tmp) / "remade", {}
    epoch = int(rebuild.info.value("source date epoch"))
    rebuild.say(f"== the MSIs and manifests made again of {dist}'s own zips, signed as published")
    folder.mkdir()
    (folder / "msi").mkdir()
    for zip_path in sorted(dist.glob("*.zip")):
        kind = rebuild.kind_of(zip_path.name)
        if kind and kind.behaviour is windows_zip:
            msi = zip_path.with_suffix(".msi").name
            # The release's packaging revision, which BUILDINFO records where it is not 1.
            windows_installer.build(str(zip_path), str(folder / "msi" / msi), epoch=epoch,
                                    revision=rebuild.info.value("packaging revision") or 1)
            made[msi] = folder / "msi" / msi
    # The manifests name the published files, signed as they are.
    for path in list(dist.glob("*.zip")) + list(dist.glob("*.msi")):
        shutil.copyfile(path, folder / path.name)
    windows_manifests.write(str(folder), rebuild.info.value("publishing url"))
    for path in list(folder.glob("winget/*")) + list(folder.glob("scoop/*")):
        made[f"{path.parent.name}/{path.name}"] = path
    return made


def programs(path):
    if not shutil.which("msiextract"):
        return set()
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msiextract", "-C", folder, str(path)], check=True, capture_output=True)
        return {hashlib.sha256(p.read_bytes()).hexdigest() for p in Path(folder).rglob("*")
                if p.is_file()}
