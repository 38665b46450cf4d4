"""pacman's keyring package (scripts/keyring_packages.py): made with the
signing key's release alone, but of nothing secret, so an unsigned
rebuild makes it again of the published public key, and compares that."""
import subprocess
from pathlib import Path

from release_kinds import arch_package, same_as_remade
from release_kinds.arch_package import programs, purl  # noqa: F401


compare = same_as_remade("the release's public key")


def remake(rebuild):
    """The keyring package made again of DIST's sixteen-signing-key.asc, at
    the version, time, packager and URL the release records."""
    import facts
    import keyring_packages
    dist, made = Path(rebuild.dist), {}
    public = dist / "sixteen-signing-key.asc"
    published = sorted(dist.glob(f"{keyring_packages.PACMAN_NAME}-[0-9]*-any.pkg.tar.zst"))
    if not public.is_file() or len(published) != 1:
        return made
    rebuild.say(f"== {published[0].name} made again of {public.name}")
    work = Path(rebuild.tmp) / "keyring"
    (work / "out").mkdir(parents=True)
    keys = work / "keys.gpg"
    home = work / "gnupg"
    home.mkdir(mode=0o700)
    subprocess.run(["gpg", "--homedir", str(home), "--batch", "--yes", "--dearmor", "--output", str(keys),
                    str(public)], check=True, capture_output=True)
    info = arch_package.pkginfo(published[0])
    recorded = rebuild.info.value("publishing url")
    url = facts.publishing_base({"SIXTEEN_REPOSITORY_URL": recorded} if recorded else {}).rstrip("/")
    name = keyring_packages.pacman_keyring(
        work, work / "out", tuple(info["pkgver"].rsplit("-", 1)), keys, facts.project()["licence"], url,
        info["packager"], int(rebuild.info.value("source date epoch")))
    made[name] = work / "out" / name
    return made
