"""install.sh (scripts/install_script.py), which names the release's
Linux archives' hashes, its key's fingerprints and where it is published:
the same when it is the one made again of the published files, at the
publishing URL that BUILDINFO records (a rebuild, unsigned, has no key)."""
from pathlib import Path

from release_kinds import same_as_remade


compare = same_as_remade("the release's own archives and key")


def remake(rebuild):
    import install_script
    folder = Path(rebuild.tmp) / "install-script"
    folder.mkdir(exist_ok=True)
    out = folder / "install.sh"
    out.write_text(install_script.script(rebuild.dist, rebuild.info.value("publishing url")))
    return {"install.sh": out}
