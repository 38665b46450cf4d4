"""The AUR's recipes (scripts/arch_packages.py aur), which name the
release's archives and, in a signed release, the source archive's
signature and the release key: the same when they are the ones made
again of the published files, at the publishing URL that BUILDINFO
records (a rebuild, unsigned, has no signature to name)."""
import os
from pathlib import Path

from release_kinds import same_as_remade


compare = same_as_remade("the release's own packages, archives and key")


def remake(rebuild):
    import arch_packages
    # The published files, by link, in a folder the maker may write in.
    folder = Path(rebuild.tmp) / "aur-recipes"
    folder.mkdir(exist_ok=True)
    for path in Path(rebuild.dist).iterdir():
        if path.is_file() and not (folder / path.name).exists():
            (folder / path.name).symlink_to(path.resolve())
    env = dict(os.environ, SIXTEEN_REPOSITORY_URL=rebuild.info.value("publishing url"))
    try:
        arch_packages.aur(folder, env)
    except arch_packages.Failed as failed:
        # As of a release whose archives are not its packages': then each
        # recipe differs, and the rebuild names what else does.
        rebuild.say(f"the AUR's recipes not made again: {failed}")
        return {}
    return {f"aur/{name}/{file}": folder / "aur" / name / file
            for name in ("sixteen-bin", "sixteen") for file in ("PKGBUILD", ".SRCINFO")}
