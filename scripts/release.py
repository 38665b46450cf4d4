#!/usr/bin/env python3
"""The release of the commit checked out, into dist/ (scripts/release.sh
runs it and says what a release holds; the variables it reads are below).

  release.py                     the whole release (run from the tree's top)
  release.py targets DIR PRESET...
                                 in the unpacked source archive in a root
                                 of another Debian, once install-deps has
                                 run: builds, tests and packs each PRESET,
                                 putting its packages and its BUILDINFO (as
                                 PRESET.buildinfo) into DIR

The release is a plan of steps. First the source archive of the commit;
then the targets, each group of them on the Debian release its presets
name (SIXTEEN_RELEASE_DEBIAN): on this machine, by a call of
build_targets(), or in a fresh root of it (scripts/debian-root.sh), where
the released source's own release.py runs once for them; then the steps
that make, sign and check the rest of dist/ (plan() lists them, with the
kinds of release file each reads and makes). Which files those are, which
of them a target's cpack made and which go into dist/, the table of
release files says (scripts/release_files.py): a file no kind claims stops
the release. Signing (scripts/signing.py), the keyring packages and the
repositories (scripts/repositories.py) are this program's own functions;
the programs that make the other files of dist/ are the released source's
own, run in the unpacked source archive.
"""
import argparse
import functools
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import time
from dataclasses import dataclass
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import arch_packages  # noqa: E402
import facts  # noqa: E402
import release_check  # noqa: E402
import release_files  # noqa: E402
import repositories  # noqa: E402
import signing  # noqa: E402
import stopping  # noqa: E402
import targets  # noqa: E402
import versions  # noqa: E402

TOP = Path(__file__).resolve().parent.parent
# The kinds the release itself makes, beside what its steps make.
SOURCE_KINDS = ("source archive", "build record")
# What a target makes of its packages, beside cpack's.
TARGET_KINDS = ("Arch Linux package",)


class Failed(Exception):
    """The release stops, with this status; what went wrong was printed."""

    def __init__(self, status=1, message=None):
        super().__init__(message)
        self.status, self.message = status, message


def say(line=""):
    print(line, flush=True)


def run(command, cwd=None, env=None, stdout=None):
    """COMMAND, its output the release's; a failure stops the release with
    its status."""
    command = [str(c) for c in command]
    done = subprocess.run(command, cwd=cwd, env=env, stdout=stdout)
    if done.returncode:
        status = done.returncode if done.returncode > 0 else 128 - done.returncode
        # The program and what it was asked: the rest may be many lines.
        raise Failed(status, f"release: {' '.join(command[:2])} failed (status {status})")
    return done


@dataclass(frozen=True)
class Step:
    """One step of the release: its line ("== ..."), where it prints one,
    what it does, and the kinds of release file it reads and makes (or
    changes). What it does is a command, run in the unpacked source
    archive, or a function of this program, called with nothing."""
    title: str
    command: object
    reads: tuple = ()
    makes: tuple = ()

    @property
    def what(self):
        """Its command's program and first argument, or its function's name."""
        if not callable(self.command):
            return tuple(self.command[:2])
        function = self.command
        while isinstance(function, functools.partial):
            # signed(SIGN, ...): the signing function it calls.
            function = function.args[0] if function.func is signed else function.func
        return (f"{function.__module__}.{function.__name__}",)

    def __call__(self, tree):
        if callable(self.command):
            self.command()
        else:
            run(self.command, cwd=tree)


def signed(sign, *args):
    """SIGN(*ARGS), a function of scripts/signing.py; its failure stops the
    release."""
    try:
        sign(*args)
    except signing.Failed as failed:
        raise Failed(1, f"signing.py: {failed}")


def make_repositories(dist):
    """The keyring packages, then the apt and dnf repositories
    (scripts/repositories.py), as make-repositories.sh DIST makes them."""
    status = repositories.main([str(dist)])
    if status:
        raise Failed(status)


# The checksums and their signature, which cover every other file.
CHECKSUMS = ("checksums", "checksums' signature")
ALL = "*"  # every kind but CHECKSUMS: a step that reads the whole of dist/


def plan(version, commit, dist, names, python="python3", keys=signing.Keys()):
    """The steps that follow the targets, once DIST holds the source
    archive, BUILDINFO and the targets' packages, NAMES (paths within
    DIST), signed with KEYS. A step comes after every step that makes what
    it reads."""
    def of(kind):
        return [str(dist / n) for n in names if release_files.kind_of(n).name == kind]

    def sign(what):
        return functools.partial(signed, what, keys, dist)
    return [
        Step(f"== sixteen-{version}-oci.tar: an image for every Linux machine",
             (python, "scripts/oci-image.py", "--revision", commit, "--buildinfo",
              str(dist / "BUILDINFO"), str(dist / f"sixteen-{version}-oci.tar"), *of("archive")),
             reads=("archive", "build record"), makes=("container image",)),
        Step(None, sign(signing.packages),
             reads=("source archive", "zip", "rpm", "Arch Linux package"),
             makes=("zip", "rpm", "public key", "Arch Linux package signature",
                    "source archive signature")),
        # A Windows Installer package of each Windows zip's program, as
        # signed, then signed itself; and winget's and scoop's manifests.
        Step("== the Windows Installer packages, and winget's and scoop's manifests",
             (python, "scripts/windows_installer.py", *of("zip")),
             reads=("zip",), makes=("Windows Installer package",)),
        Step(None, sign(signing.installers),
             reads=("Windows Installer package",), makes=("Windows Installer package",)),
        Step(None, (python, "scripts/windows_manifests.py", str(dist)),
             reads=("zip", "Windows Installer package"),
             makes=("winget manifests", "scoop manifest")),
        # The keyring packages first, which the repositories carry.
        Step(None, functools.partial(make_repositories, dist),
             reads=("deb", "rpm", "Arch Linux package", "Arch Linux package signature"),
             makes=("apt keyring package", "dnf release package", "pacman keyring package",
                    "apt source", "dnf repository file", "apt repository", "apt pool",
                    "rpm repository", "rpm pool", "pacman repository", "pacman pool",
                    "pacman pool signature")),
        # The AUR's PKGBUILDs: of the archives that the Arch packages hold,
        # and of the source archive, by the key that signed it.
        Step(None, (python, "scripts/arch_packages.py", "aur", str(dist)),
             reads=("archive", "Arch Linux package", "source archive", "source archive signature",
                    "public key"), makes=("AUR package",)),
        # Each maker that the table runs as MAKER DIST, once for its kinds.
        *made_by_the_table(dist, python),
        # The SBOM of every file above, which SHA256SUMS then covers too.
        Step(None, (python, "scripts/sbom.py", str(dist)),
             reads=tuple(k.name for k in release_files.KINDS if k.sbom), makes=("SBOM",)),
        # Every file, before the checksums, of a kind the release knows.
        Step(None, (python, "scripts/release_files.py", "check", str(dist)), reads=(ALL,)),
        Step(None, sign(signing.sums), reads=(ALL,), makes=CHECKSUMS),
    ]


def made_by_the_table(dist, python, kinds=release_files.KINDS):
    """A step for each maker of KINDS that reads only DIST (their made_of),
    making the kinds it makes, in the table's order."""
    makers = {}
    for kind in kinds:
        if kind.made_of is not None:
            reads, makes = makers.setdefault(kind.maker, (set(), []))
            reads.update(kind.made_of)
            makes.append(kind.name)
    return [Step(None, (python, maker, str(dist)), reads=tuple(sorted(reads)), makes=tuple(makes))
            for maker, (reads, makes) in makers.items()]


def collect(files, into, who="two targets"):
    """Moves FILES into INTO, refusing a name that is there already; the
    paths they now have."""
    into = Path(into)
    into.mkdir(parents=True, exist_ok=True)
    moved = []
    for file in files:
        target = into / Path(file).name
        if target.exists():
            raise Failed(1, f"{who} make {target.name}")
        shutil.move(str(file), str(target))
        moved.append(target)
    return moved


def packed(preset, folder, kinds=release_files.KINDS):
    """The packages a target's cpack wrote into FOLDER: each of a kind cpack
    makes, one of them its archive; anything else stops the release."""
    made, wrong = release_files.packed(folder, kinds)
    if wrong:
        raise Failed(1, "\n".join(f"release_files.py: {line}" for line in wrong))
    # The archive the package tests check, which the image or the
    # installer is made from.
    archives = [n for n in made if release_files.kind_of(n, kinds).target_archive]
    if len(archives) != 1:
        names = [k.name for k in kinds if k.target_archive]
        raise Failed(1, f"{preset} packed not one {' or '.join(names)} but: "
                        f"{' '.join(archives) or 'none'}")
    return [Path(folder) / n for n in made]


def groups(by_debian, here):
    """[(debian, presets, here?)] from the lines of `targets.py by-debian`,
    in their order: which targets run on this machine, Debian HERE, and
    which in a root of their Debian."""
    found = []
    for line in by_debian:
        debian, *presets = line.split()
        if not presets:
            raise ValueError(f"targets.py by-debian: no presets on {line!r}")
        found.append((debian, presets, debian == here))
    return found


# release.py targets: the part that runs on each Debian.

def build_targets(out, presets, tree=None):
    """Builds, tests and packs each of PRESETS in TREE (the folder here
    when not given), the unpacked source archive, once install-deps has
    run there."""
    tree = Path.cwd() if tree is None else Path(tree)
    # Archives record their files' owner: root's, as when root makes them.
    pack = ["cpack"]
    if os.getuid() != 0:
        if not shutil.which("fakeroot"):
            raise Failed(1, "release.sh needs fakeroot (Debian: fakeroot) when not run as root")
        pack = ["fakeroot", "cpack"]
    os.environ["TZ"] = "UTC"
    os.umask(0o022)
    out = Path(out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    packs = tree / "build/packages"
    for preset in presets:
        say(f"== {preset}: build, its tests, pack")
        run(["cmake", "--preset", preset], cwd=tree)
        # The inputs its configure declares (who answers for the .deb and
        # .rpm), where the releaser gives them: a preset that reads none is
        # given none, which CMake would warn of.
        cache = (tree / "build" / preset / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace")
        given = facts.cache_arguments(os.environ, facts.cache_names(cache))
        if given:
            run(["cmake", "--preset", preset, *given], cwd=tree)
        run(["cmake", "--build", "--preset", preset], cwd=tree)
        if os.environ.get("SIXTEEN_SKIP_TESTS") == "1":
            say(f"note: SIXTEEN_SKIP_TESTS=1: {preset}'s tests are not run")
        else:
            run(["ctest", "--preset", preset], cwd=tree)
        if preset == presets[0] and os.environ.get("SIXTEEN_SKIP_TESTS") != "1":
            # The source's own tests (its modules, presets and documents),
            # which no target's test preset runs: once on each Debian.
            say(f"== the repository's own tests, in build/{preset}")
            run(["ctest", "--test-dir", Path("build", preset), "-L", "^repository$", "-j", "8",
                 "--output-on-failure", "--no-tests=error"], cwd=tree)
        shutil.rmtree(packs / preset, ignore_errors=True)
        run([*pack, "--preset", preset, "-B", packs / preset], cwd=tree)
        made = collect(packed(preset, packs / preset), out)
        made += arch_package(tree / "build" / preset / "CPackConfig.cmake", made, out)
        # What built it, the tools that packed it and what it made.
        run([sys.executable, "scripts/buildinfo.py", "target", out / f"{preset}.buildinfo",
             Path("build", preset, "BUILDINFO"), *made], cwd=tree)


def arch_package(cpack_config, made, out):
    """Arch Linux's package of the target's archive among MADE, into OUT,
    where the target is of an Arch machine (scripts/arch_packages.py);
    [its path], or []."""
    if not arch_packages.machine(cpack_config):
        return []
    archive, = [p for p in made if release_files.kind_of(p.name).target_archive]
    try:
        return [arch_packages.package(cpack_config, archive, out)]
    except arch_packages.Failed as failed:
        raise Failed(1, f"arch_packages.py: {failed}")


# release.py: the whole release.

def fingerprint(key):
    out = subprocess.run(["gpg", "--batch", "--with-colons", "--list-keys", "--", key],
                         capture_output=True, text=True).stdout
    return next((line.split(":")[9] for line in out.splitlines() if line.startswith("fpr:")), "")


def source_of(env):
    """(commit, archive or None): the source archive SIXTEEN_SOURCE_ARCHIVE
    names and its commit, or HEAD's."""
    archive = env.get("SIXTEEN_SOURCE_ARCHIVE")
    if archive:
        archive = Path(archive).resolve()
        if not env.get("SOURCE_DATE_EPOCH"):
            raise Failed(1, "a release from a source archive takes its time from SOURCE_DATE_EPOCH")
        with tarfile.open(archive) as tar:
            commit = tar.pax_headers.get("comment", "")
        if not commit:
            raise Failed(1, f"{archive} names no commit (git archive writes it)")
        return commit, archive
    head = subprocess.run(["git", "rev-parse", "--verify", "-q", "HEAD"], cwd=TOP,
                          capture_output=True, text=True)
    if head.returncode:
        raise Failed(1, "release.sh releases a git commit: run it in a clone of the repository")
    commit = head.stdout.strip()
    changed = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=TOP,
                             capture_output=True, text=True, check=True).stdout
    if changed.strip():
        say(f"note: uncommitted changes are not part of the release of {commit}")
    return commit, None


def before_building(version, env):
    """The keys, or why there are none, before anything is built; then what
    a real release refuses (scripts/release_check.py), which one line names
    unless the release is required to be signed. A version or packaging
    revision that a channel cannot hold stops any release."""
    try:
        versions.forms(version, env.get("SIXTEEN_PACKAGE_REVISION"))
    except versions.Refused as refused:
        raise Failed(1, f"release: {refused}")
    try:
        note = signing.check(signing.Keys.of(env), env)
    except signing.Failed as failed:
        raise Failed(1, f"signing.py: {failed}")
    if note:
        say(note)
    options = ["--required"] if env.get("SIXTEEN_REQUIRE_SIGNATURE") == "1" else []
    for key in (env.get("SIXTEEN_SIGNING_KEY"), env.get("SIXTEEN_NEXT_SIGNING_KEY")):
        if key:
            options += ["--key", fingerprint(key)]
    if release_check.main(["check", version, *options]):
        raise Failed(1)
    # A release says what changed in it, signed or not.
    changelog = (TOP / "CHANGELOG.md").read_text(encoding="utf-8")
    if not release_check.has_entry(version, changelog):
        raise Failed(1, f"CHANGELOG.md has no entry for {version}: add '## [{version}] - YYYY-MM-DD'")
    previous = env.get("SIXTEEN_PREVIOUS_RELEASE")
    if previous:
        if not Path(previous).is_dir() or Path(previous).resolve() == TOP / "dist":
            raise Failed(1, "SIXTEEN_PREVIOUS_RELEASE: a copy of the previous dist/, outside this one")
        os.environ["SIXTEEN_PREVIOUS_RELEASE"] = str(Path(previous).resolve())
        # Its signature and packages, checked now as well as when they are used.
        status = repositories.main(["check"])
        if status:
            raise Failed(status)


def remove(folder):
    """Removes FOLDER; one that a process still writes into is reported
    and left, and fails nothing."""
    for attempt in range(2):
        if subprocess.run(["rm", "-rf", str(folder)], stderr=subprocess.DEVNULL).returncode == 0:
            return
        if not attempt:
            time.sleep(5)
    print(f"note: could not remove the work folder {folder}; remove it by hand", file=sys.stderr)


def release():
    env = os.environ
    commit, archive = source_of(env)
    version = targets.project()["version"]
    # A gpg-agent that signing starts for the key's home (the check below
    # starts one) ends with the release, by its process id; one that ran
    # before is the user's and stays.
    gnupg_home = env.get("GNUPGHOME") or os.path.join(env.get("HOME", ""), ".gnupg")
    agents_before = signing.agents(gnupg_home)
    work = None
    try:
        before_building(version, env)
        # What varies between two machines, users or runs must not reach
        # the bytes: times come from the commit, and file modes and zip's
        # local times do not depend on the user's settings.
        if not archive:
            env["SOURCE_DATE_EPOCH"] = subprocess.run(
                ["git", "log", "-1", "--format=%ct", commit], cwd=TOP, capture_output=True,
                text=True, check=True).stdout.strip()
        env["TZ"] = "UTC"
        os.umask(0o022)
        work = Path(tempfile.mkdtemp())
        dist = TOP / "dist"
        shutil.rmtree(dist, ignore_errors=True)
        dist.mkdir()
        build(version, commit, archive, dist, work)
    finally:
        with stopping.deferred():
            signing.end_agents(gnupg_home, agents_before)
            if work:
                remove(work)


def build(version, commit, archive, dist, work):
    source = f"sixteen-{version}"
    tarball = dist / f"{source}.tar.gz"
    say(f"== {source}.tar.gz: the source of {commit}")
    if archive:
        shutil.copyfile(archive, tarball)
    else:
        run(["git", "-c", "tar.umask=0022", "-c", "core.autocrlf=false", "archive", "--format=tar.gz",
             f"--prefix={source}/", "-o", tarball, commit], cwd=TOP)
    # Each target is built from the source archive itself, so that every
    # binary comes from exactly the source that is released.
    run(["tar", "xzf", tarball, "-C", work])
    tree = work / source
    python = sys.executable

    def facts(*args):
        return run([python, "scripts/targets.py", *args], cwd=tree,
                   stdout=subprocess.PIPE).stdout.decode().split("\n")
    presets = [p for p in facts("presets", "package") if p]
    here = facts("this-debian")[0]
    out = work / "packages"
    for debian, chosen, on_this_machine in groups(filter(None, facts("by-debian", "package")), here):
        if on_this_machine:
            say(f"== on this machine, Debian {here}: {' '.join(chosen)}")
            # What these targets need, as root (the source's own list).
            run(["sh", "scripts/install-deps.sh", *chosen], cwd=tree)
            build_targets(out, chosen, tree)
        else:
            say(f"== in a root of Debian {debian}: {' '.join(chosen)}")
            in_root(debian, chosen, tarball, work, out)
    # What built each target, in the order of the release's targets, after
    # the commit, its time and what made the rest of the release.
    records = [out / f"{preset}.buildinfo" for preset in presets]
    run([python, "scripts/buildinfo.py", "release", dist / "BUILDINFO", commit,
         os.environ["SOURCE_DATE_EPOCH"], tarball,
         *(f"{preset}={record}" for preset, record in zip(presets, records))], cwd=tree)
    for record in records:
        record.unlink()
    collect(sorted(out.iterdir()), dist)
    unclaimed = release_files.problems(dist)
    if unclaimed:
        raise Failed(1, "\n".join(f"release_files.py: {line}" for line in unclaimed))
    names = release_files.files(dist)
    for step in plan(version, commit, dist, names, python, signing.Keys.of(os.environ)):
        if step.title:
            say(step.title)
        step(tree)
    say("== dist/")
    run(["ls", "-l"], cwd=dist)
    say((dist / "SHA256SUMS").read_text().rstrip("\n"))


# What runs in the root: the toolchain's start, then the targets, from the
# source archive copied into /work.
IN_ROOT = """
cd /work
apt-get update -q
apt-get install -y -q --no-install-recommends cmake make
tar xzf "$1.tar.gz"
cd "$1"
shift
sh scripts/release.sh targets /work/packages "$@"
"""


def in_root(debian, chosen, tarball, work, out):
    """CHOSEN's packages, built in a fresh root of Debian DEBIAN."""
    root = work / f"debian-{debian}"
    run([TOP / "scripts/debian-root.sh", "make", debian, root])
    (root / "work").mkdir(parents=True, exist_ok=True)
    shutil.copyfile(tarball, root / "work" / tarball.name)
    given = facts.cache_environment(os.environ)
    run([TOP / "scripts/debian-root.sh", "run", root, "env",
         f"SOURCE_DATE_EPOCH={os.environ['SOURCE_DATE_EPOCH']}",
         *(f"{name}={value}" for name, value in given.items()),
         "sh", "-euc", IN_ROOT, "sh", tarball.name[:-len(".tar.gz")], *chosen])
    made = sorted(p for p in (root / "work/packages").iterdir() if not p.name.startswith("."))
    collect(made, out)
    shutil.rmtree(root)


def main(argv):
    parser = argparse.ArgumentParser(
        prog="release.sh", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="variables it reads (scripts/facts.py):\n" + "".join(
            f"  {i.name}\n{textwrap.fill(i.meaning, 76, initial_indent=' ' * 6, subsequent_indent=' ' * 6)}\n"
            for i in facts.INPUTS))
    commands = parser.add_subparsers(dest="command")
    targets_mode = commands.add_parser("targets")
    targets_mode.add_argument("dir", type=Path)
    targets_mode.add_argument("presets", nargs="+")
    args = parser.parse_args(argv)
    # A signal ends it as it would a shell, once the command running has
    # cleaned up after itself, and then its own work folder goes.
    stopping.handle()
    try:
        if args.command == "targets":
            build_targets(args.dir, args.presets)
        else:
            os.chdir(TOP)
            release()
    except Failed as failed:
        if failed.message:
            print(failed.message, file=sys.stderr)
        return failed.status
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
