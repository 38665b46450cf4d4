"""The release's SBOM (scripts/sbom.py), which holds the hashes of the
signed files: the same when it is the one made again of the published
files, with the project's facts as the released source states them."""
import tarfile
from pathlib import Path

from release_kinds import no_programs as programs, same_as_remade  # noqa: F401


compare = same_as_remade("this release's files, by the rebuild's scripts")


def remake(rebuild):
    import sbom
    project = Path(rebuild.tmp) / "project"
    project.mkdir(exist_ok=True)
    with tarfile.open(rebuild.source) as tar:
        for name in ("CMakeLists.txt", "LICENSE"):
            member = next(m for m in tar.getmembers() if m.name.count("/") == 1
                          and m.name.endswith(f"/{name}"))
            (project / name).write_bytes(tar.extractfile(member).read())
    facts = sbom.project(project)
    out = project / f"{facts[0]}-{facts[1]}.cdx.json"
    out.write_bytes(sbom.dumps(sbom.release_sbom(rebuild.dist, rebuild.info, *facts)))
    return {out.name: out}
