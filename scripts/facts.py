#!/usr/bin/env python3
"""The release's facts, each read or stated here once: the project's
(its name, version, description and home page as project() in
CMakeLists.txt states them; its licence and publisher as LICENSE's first
and copyright lines do), where a release is published and how it is laid
out there, and every SIXTEEN_* variable that the release and the rebuild
read from the environment, with its meaning.

    facts.py project FIELD  name, version, description, homepage, licence
                            (SPDX's name) or publisher
    facts.py url            the base URL that dist/ is published at
    facts.py inputs         the SIXTEEN_* variables, a Markdown table
                            (CONTRIBUTING.md holds it)
"""
import os
import re
import sys
from dataclasses import dataclass
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import targets  # noqa: E402


TOP = Path(__file__).resolve().parent.parent


def parse_licence(text):
    """(licence, publisher) of LICENSE's text: "MIT License" on its first
    line gives MIT, its copyright line the holder."""
    first = text.splitlines()[0].strip() if text.strip() else ""
    licence = re.fullmatch(r"(\S+) License", first)
    holder = re.search(r"^Copyright \(c\) (?:[0-9, -]+ )?(.+)$", text, re.M)
    if not licence or not holder:
        raise ValueError("LICENSE: no 'NAME License' first line or no 'Copyright (c) ...' line")
    return licence[1], holder[1].strip()


def project(top=TOP):
    """The project's facts: project()'s, and LICENSE's licence and publisher."""
    found = dict(targets.project(Path(top) / "CMakeLists.txt"))
    found["licence"], found["publisher"] = parse_licence(
        (Path(top) / "LICENSE").read_text(encoding="utf-8"))
    return found


@dataclass(frozen=True)
class Input:
    """A variable of the environment that the release reads. REBUILD is
    what a rebuild does with it: "cleared" (it is made unsigned and alone),
    "recorded" (given again from BUILDINFO's key RECORDED, since the files
    hold it), "set" (the rebuild gives it) or "kept" (it changes no byte).
    CACHE: the configure of a preset that declares a cache variable of
    this name is given it as -D. ROOT: the root of another Debian that
    builds targets is given it (a cache input is given it too)."""
    name: str
    meaning: str
    rebuild: str
    recorded: str = None
    cache: bool = False
    root: bool = False


INPUTS = (
    Input("SIXTEEN_MAINTAINER", 'who answers for the .deb and .rpm, "Name <address>", in place of '
          "the placeholder", "recorded", recorded="maintainer", cache=True),
    Input("SIXTEEN_PACKAGE_REVISION", "the packaging's own revision, 1 unless a release fixes the "
          "packages alone: deb's -REVISION, rpm's Release, pacman's pkgrel, and a new MSI product "
          "(docs/design.md, Versions)",
          "recorded", recorded="packaging revision", cache=True),
    Input("SIXTEEN_REPOSITORY_URL", "the base URL that dist/ is served at, if not the project's "
          "home page (HOMEPAGE_URL in project())", "recorded", recorded="publishing url"),
    Input("SIXTEEN_SIGNING_KEY", "the OpenPGP key, in gpg's keyring, that signs SHA256SUMS, the "
          ".rpm files, the Arch Linux packages (FILE.sig) and the repositories", "cleared"),
    Input("SIXTEEN_NEXT_SIGNING_KEY", "the OpenPGP key that signs the releases after this one: "
          "it signs SHA256SUMS too, and the keyring packages carry it", "cleared"),
    Input("SIXTEEN_CODESIGN_CERT", "the PEM certificate (or chain) that signs the Windows "
          "executables and installers (Authenticode)", "cleared"),
    Input("SIXTEEN_CODESIGN_KEY", "the PEM private key of SIXTEEN_CODESIGN_CERT", "cleared"),
    Input("SIXTEEN_REQUIRE_SIGNATURE", "1: a missing key, a placeholder or a changelog problem "
          "stops the release", "cleared"),
    Input("SIXTEEN_PREVIOUS_RELEASE", "a copy of the previous release's dist/: its packages stay "
          "in the repositories, once its signature is found good", "cleared"),
    Input("SIXTEEN_SOURCE_ARCHIVE", "a release's source archive, released again from itself at "
          "SOURCE_DATE_EPOCH, with no git", "set"),
    Input("SIXTEEN_SKIP_TESTS", "1: the targets are built and packed without running their tests, "
          "as a rebuild does: it compares files with a release whose tests ran", "set", root=True),
    Input("SIXTEEN_DEBIAN_ROOT_CACHE", "where scripts/debian-root.sh keeps the packages of the "
          "Debian roots it makes", "kept"),
)
BY_NAME = {i.name: i for i in INPUTS}

# Where each part of a release is, under the base URL: the release's own
# files, and the repositories that apt and dnf read.
RELEASES = "releases/{version}/"
APT = "apt"
RPM = "rpm"


def publishing_base(env=None, homepage=None):
    """The base URL that dist/ is published at, ending in "/": the
    override SIXTEEN_REPOSITORY_URL, or the project's home page."""
    env = os.environ if env is None else env
    url = env.get("SIXTEEN_REPOSITORY_URL") or homepage or targets.project()["homepage"]
    return url.rstrip("/") + "/"


def release_url(base, version, name):
    """Where a file of a release is published: its version's own folder."""
    return base + RELEASES.format(version=version) + name


def rebuild_environment(env, recorded):
    """The environment a rebuild releases in: ENV without any input, then
    those the files hold given again from RECORDED ({BUILDINFO key: value})."""
    out = {k: v for k, v in env.items() if k not in BY_NAME or BY_NAME[k].rebuild == "kept"}
    for i in INPUTS:
        if i.rebuild == "recorded" and recorded.get(i.recorded):
            out[i.name] = recorded[i.recorded]
    return out


def cache_names(text):
    """The names of the variables a CMakeCache.txt holds."""
    return {line.split(":", 1)[0] for line in text.splitlines()
            if line and not line.startswith(("#", "//")) and ":" in line.split("=", 1)[0]}


def cache_environment(env):
    """The inputs that are cache variables, and those a root is given, as
    ENV gives them: what a root that builds targets is given."""
    return {i.name: env[i.name] for i in INPUTS if (i.cache or i.root) and env.get(i.name)}


def cache_arguments(env, declared):
    """The -D arguments of a preset's configure whose cache DECLARED holds
    these names: each input that is a cache variable, where ENV gives it.
    A preset that does not read one is not given it (CMake would warn)."""
    return [f"-D{name}={value}" for name, value in cache_environment(env).items()
            if name in declared and BY_NAME[name].cache]


def markdown_table():
    lines = ["| Variable | What it is | A rebuild |", "| --- | --- | --- |"]
    for i in INPUTS:
        rebuild = {"cleared": "clears it", "set": "sets it", "kept": "keeps it",
                   "recorded": f"gives BUILDINFO's `{i.recorded}`"}[i.rebuild]
        lines.append(f"| `{i.name}` | {i.meaning} | {rebuild} |")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) == 2 and argv[0] == "project" and argv[1] in project():
        print(project()[argv[1]])
    elif argv == ["url"]:
        print(publishing_base())
    elif argv == ["inputs"]:
        sys.stdout.write(markdown_table())
    else:
        sys.exit(__doc__.split("\n\n")[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
