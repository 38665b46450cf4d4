"""winget's and scoop's manifests (scripts/windows_manifests.py), which
name the published zips' and MSIs' hashes: the same when they are those
made again of the published files."""
from release_kinds import no_programs as programs, same_as_remade  # noqa: F401
from release_kinds.msi import remake  # noqa: F401


compare = same_as_remade("the release's own zips and MSIs")
