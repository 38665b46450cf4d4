"""winget's and scoop's manifests (scripts/windows_manifests.py), which
name the published zips' and MSIs' hashes: the same when they are those
made again of the published files."""
from release_kinds import no_programs as programs  # noqa: F401
from release_kinds.msi import remake  # noqa: F401


def compare(name, published, rebuilt, rebuild):
    remade = rebuild.remade(name)
    if remade is not None and published.read_bytes() == remade.read_bytes():
        return True, "identical to the one made of the release's own zips and MSIs"
    return False, "differs"
