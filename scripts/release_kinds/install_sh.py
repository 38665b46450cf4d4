"""install.sh (scripts/install_script.py), which names the release's
Linux archives' hashes, its key's fingerprints and where it is published:
the same when it is the one made again of the published files, at the
publishing URL that BUILDINFO records (a rebuild, unsigned, has no key)."""
from pathlib import Path


def compare(name, published, rebuilt, rebuild):
    remade = rebuild.remade(name)
    if remade is not None and published.read_bytes() == remade.read_bytes():
        return True, "identical to the one made of the release's own archives and key"
    return False, "differs"


def remake(rebuild):
    import install_script
    folder = Path(rebuild.tmp) / "install-script"
    folder.mkdir(exist_ok=True)
    out = folder / "install.sh"
    out.write_text(install_script.script(rebuild.dist, rebuild.info.value("publishing url")))
    return {"install.sh": out}
