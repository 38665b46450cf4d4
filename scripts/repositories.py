#!/usr/bin/env python3
"""The signed apt, dnf and pacman repositories of a release folder
(scripts/make-repositories.sh runs it, and says what they hold and which
variables it reads).

  repositories.py DIR      makes DIR's keyring packages, apt source and
                           dnf repository (scripts/keyring_packages.py),
                           signs the dnf and pacman ones, then makes
                           DIR/apt, DIR/rpm and DIR/pacman, each where DIR
                           holds packages of it
  repositories.py check    only the check of SIXTEEN_PREVIOUS_RELEASE

The packages each repository carries are those the table of release files
gives it (scripts/release_files.py): this release's, then the previous
release's that this one lacks, each of those checked against the previous
release's SHA256SUMS as it is copied, once that file is found signed by a
key this release trusts. The indexes are the tools' own (apt-ftparchive,
createrepo_c, repo-add), signed by gpg.
"""
import filecmp
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import checksums  # noqa: E402
import keyring_packages  # noqa: E402
import release_files  # noqa: E402
import signing  # noqa: E402
import stopping  # noqa: E402
from arch_packages import pkginfo  # noqa: E402
from buildinfo import sha256  # noqa: E402

TOOLS = (("gpg", "gnupg"), ("gpgv", "gpgv"), ("apt-ftparchive", "apt-utils"),
         ("createrepo_c", "createrepo-c"), ("dpkg-deb", "dpkg"), ("rpm", "rpm"), ("dnf", "dnf"),
         ("xz", "xz-utils"), ("repo-add", "pacman-package-manager"), ("bsdtar", "libarchive-tools"),
         ("vercmp", "pacman-package-manager"))
# The tools of each repository, past the first two, which all need.
REPOSITORY_TOOLS = {"apt": ("apt-ftparchive", "dpkg-deb", "xz"), "rpm": ("createrepo_c", "rpm", "dnf"),
                    "pacman": ("repo-add", "bsdtar", "vercmp")}
# The kind of this release's own packages that makes each repository.
PACKAGES_OF = {"apt": "deb", "rpm": "rpm", "pacman": "Arch Linux package"}
PACMAN_REPOSITORY = "sixteen"  # pacman.conf's [sixteen]: its index is sixteen.db


class Failed(Exception):
    """The repositories are not made: what is wrong, in one line."""


def say(line):
    print(line, flush=True)


def output(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def apt_date(epoch):
    """The Date of apt's Release, as `date -u -R` writes it."""
    return time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(int(epoch)))


class Previous:
    """The previous release's folder, whose files are used only as its
    SHA256SUMS, found signed, gives them."""

    def __init__(self, folder, sums):
        self.folder, self.sums = Path(folder), sums

    def holds(self, path):
        return Path(path).is_relative_to(self.folder)

    def check(self, path, copy):
        """COPY, of the previous release's file PATH, is its SHA256SUMS' own."""
        name = Path(path).relative_to(self.folder).as_posix()
        if name not in self.sums:
            raise Failed(f"SIXTEEN_PREVIOUS_RELEASE: {name} is not in its SHA256SUMS")
        if sha256(copy) != self.sums[name]:
            raise Failed(f"SIXTEEN_PREVIOUS_RELEASE: {name} does not match its SHA256SUMS")


def previous_release(folder, keys, work):
    """The previous release FOLDER, once its SHA256SUMS.asc is found a good
    signature of one of KEYS (a good one of another key beside it, unknown
    here, is no matter), and each package of it by its sum."""
    if not Path(folder).is_dir():
        raise Failed(f"SIXTEEN_PREVIOUS_RELEASE={folder} is no folder")
    folder = Path(folder).resolve()
    for name in ("SHA256SUMS", "SHA256SUMS.asc"):
        if not (folder / name).is_file():
            raise Failed(f"SIXTEEN_PREVIOUS_RELEASE: no {name} in {folder}")
    keyring = Path(work) / "trusted.gpg"
    with open(keyring, "wb") as f:
        subprocess.run(["gpg", "--batch", "--export", "--", *keys], stdout=f, check=True)
    signers, messages = checksums.signers(folder, keyring)
    if not signers:
        sys.stderr.write("".join(f"  {line}\n" for line in messages.splitlines()))
        raise Failed(f"SIXTEEN_PREVIOUS_RELEASE: {folder}/SHA256SUMS.asc is no good signature "
                     "of a key this release trusts")
    say(f"== SIXTEEN_PREVIOUS_RELEASE: SHA256SUMS signed by {' '.join(signers)}")
    sums, unread = checksums.read(folder)
    if unread:
        raise Failed(f"SIXTEEN_PREVIOUS_RELEASE: {unread[0]}")
    previous = Previous(folder, sums)
    # Every package of it, before anything is made; each is checked again
    # as it is copied.
    for repository in ("apt", "rpm", "pacman"):
        for name in release_files.claimed(folder, repository=repository):
            previous.check(folder / name, folder / name)
    return previous


def gather(to, repository, sources, previous, work, epoch):
    """The packages REPOSITORY carries of each of SOURCES, in order, copied
    into TO, a name only once; one of the previous release is copied and
    checked by its sum, and a name that comes again must be the same file."""
    to = Path(to)
    to.mkdir(parents=True, exist_ok=True)
    for source in sources:
        for name in release_files.claimed(source, repository=repository):
            file = Path(source) / name
            if previous and previous.holds(file):
                copy = Path(work) / "carried"
                shutil.copyfile(file, copy)
                previous.check(file, copy)
                file = copy
            target = to / Path(name).name
            if not target.exists():
                shutil.copyfile(file, target)
            elif not filecmp.cmp(file, target, shallow=False):
                raise Failed(f"{target.name} differs between this release and {source}")
    # Times in the metadata are the release's.
    for path in to.iterdir():
        os.utime(path, (int(epoch), int(epoch)))


def sign(key, *options):
    subprocess.run(["gpg", "--batch", "--yes", "--digest-algo", "SHA256", "--local-user", key,
                    *options], check=True)


def apt_repository(dist, key, previous, work, epoch):
    say("== apt/: the apt repository")
    apt = dist / "apt"
    shutil.rmtree(apt, ignore_errors=True)
    gather(apt / "pool/main", "apt", [dist, *([previous.folder] if previous else [])],
           previous, work, epoch)
    debs = sorted(p.relative_to(apt).as_posix() for p in (apt / "pool/main").glob("*.deb"))
    machine = {deb: output(["dpkg-deb", "-f", deb, "Architecture"], cwd=apt).strip() for deb in debs}
    # A package for all architectures is in each one's index.
    arches = sorted(set(machine.values()) - {"all"})
    if not arches:
        raise Failed(f"no .deb of a machine in {dist}")
    for arch in arches:
        packages = apt / f"dists/stable/main/binary-{arch}"
        packages.mkdir(parents=True)
        # One file at a time, in name order, so that the order is the same
        # on every file system.
        with open(packages / "Packages", "wb") as f:
            for deb in debs:
                if machine[deb] in (arch, "all"):
                    subprocess.run(["apt-ftparchive", "packages", deb], cwd=apt, stdout=f, check=True)
        for tool, name in ((["gzip", "-9n", "-c"], "Packages.gz"), (["xz", "-9", "-c"], "Packages.xz")):
            with open(packages / name, "wb") as f:
                subprocess.run([*tool, packages / "Packages"], stdout=f, check=True)
        count = len(re.findall(r"^Package:", (packages / "Packages").read_text(), re.M))
        say(f"   {packages.relative_to(apt)}: {count} package(s)")
    fields = {"Origin": "sixteen", "Label": "sixteen", "Suite": "stable", "Codename": "stable",
              "Components": "main", "Architectures": " ".join(arches), "Date": apt_date(epoch)}
    options = [o for field, value in fields.items()
               for o in ("-o", f"APT::FTPArchive::Release::{field}={value}")]
    # Written outside dists/, which apt-ftparchive reads while it writes.
    with open(Path(work) / "Release", "wb") as f:
        subprocess.run(["apt-ftparchive", *options, "release", "dists/stable"], cwd=apt, stdout=f,
                       check=True)
    release = apt / "dists/stable/Release"
    shutil.move(Path(work) / "Release", release)
    sign(key, "--clearsign", "--output", str(release.with_name("InRelease")), str(release))
    sign(key, "--armor", "--detach-sign", "--output", str(release.with_name("Release.gpg")), str(release))


def dnf_basearch():
    """dnf's own name for a package's machine ($basearch: armhfp for
    armv7hl), asked of the Python that dnf runs on."""
    first = Path(shutil.which("dnf")).read_text().split("\n", 1)[0]
    python = first[2:].strip().split() if first.startswith("#!") else ["python3"]
    names = {}

    def basearch(arch):
        if arch not in names:
            names[arch] = output([*python, "-c", "import sys, dnf.rpm; print(dnf.rpm.basearch(sys.argv[1]))",
                                  arch]).strip()
        return names[arch]
    return basearch


def rpm_repositories(dist, key, previous, work, epoch):
    say("== rpm/: a dnf repository for each machine")
    rpm = dist / "rpm"
    shutil.rmtree(rpm, ignore_errors=True)
    gather(rpm / "all", "rpm", [dist, *([previous.folder] if previous else [])],
           previous, work, epoch)
    found = sorted((rpm / "all").glob("*.rpm"))
    if not found:
        raise Failed(f"no .rpm in {dist}")
    noarch = Path(work) / "noarch"
    noarch.mkdir()
    basearch = dnf_basearch()
    for package in found:
        arch = output(["rpm", "-qp", "--nosignature", "--qf", "%{ARCH}", str(package)])
        into = noarch if arch == "noarch" else rpm / basearch(arch)
        into.mkdir(exist_ok=True)
        shutil.move(package, into / package.name)
    (rpm / "all").rmdir()
    machines = sorted(p.name for p in rpm.iterdir())
    if not machines:
        raise Failed(f"no .rpm of a machine in {dist}")
    # A package for every machine is in each one's repository.
    for machine in machines:
        for package in sorted(noarch.iterdir()):
            shutil.copy2(package, rpm / machine / package.name)
    for machine in machines:
        subprocess.run(["createrepo_c", "--quiet", "--no-database", "--revision", str(epoch),
                        "--set-timestamp-to-revision", machine], cwd=rpm, check=True)
        index = rpm / machine / "repodata/repomd.xml"
        sign(key, "--armor", "--output", f"{index}.asc", "--detach-sign", str(index))
        say(f"   rpm/{machine}: {len(list((rpm / machine).glob('*.rpm')))} package(s)")


def repositories_of(dist):
    """The repositories DIST holds packages of its own for, in the order
    they are made; all of them where it holds none, so that each says
    what it lacks."""
    kinds = {release_files.kind_of(n).name for n in release_files.claimed(dist) if "/" not in n}
    found = [r for r, kind in PACKAGES_OF.items() if kind in kinds]
    return found or list(PACKAGES_OF)


def deterministic_db(made, out, epoch):
    """repo-add's database MADE (a tar of one folder a package, its desc
    and files), written again to OUT as the same tar, gzipped, that is the
    same bytes on every run: repo-add's bsdtar takes the times of the
    files it has just written, and the order the file system lists them
    in, and honours no SOURCE_DATE_EPOCH."""
    with tarfile.open(made) as tar:
        members = sorted(((m, tar.extractfile(m).read() if m.isfile() else None) for m in tar.getmembers()),
                         key=lambda item: item[0].name)
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for member, data in members:
            if not (member.isdir() or member.isfile()):
                raise Failed(f"repo-add wrote {member.name} in {Path(made).name}, neither file nor folder")
            entry = tarfile.TarInfo(member.name)
            entry.type, entry.mode = member.type, 0o755 if member.isdir() else 0o644
            entry.mtime, entry.uname, entry.gname = int(epoch), "root", "root"
            entry.size = len(data) if data is not None else 0
            tar.addfile(entry, io.BytesIO(data) if data is not None else None)
    with open(out, "wb") as f, gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=int(epoch)) as z:
        z.write(buffer.getvalue())


def vercmp(a, b):
    """pacman's order of two versions: <0, 0, >0."""
    return int(output(["vercmp", a, b]))


def newest(infos):
    """The newest package of each name, of INFOS {path: .PKGINFO}, in name
    order: a pacman index holds one version of a name."""
    best = {}
    for path, info in infos.items():
        name = info["pkgname"]
        if name not in best or vercmp(info["pkgver"], infos[best[name]]["pkgver"]) > 0:
            best[name] = path
    return [best[n] for n in sorted(best)]


def pacman_repositories(dist, key, previous, work, epoch):
    say("== pacman/: a pacman repository for each machine")
    pacman = dist / "pacman"
    shutil.rmtree(pacman, ignore_errors=True)
    pool = Path(work) / "pacman-pool"
    gather(pool, "pacman", [dist, *([previous.folder] if previous else [])], previous, work, epoch)
    own = {Path(n).name for n in release_files.claimed(dist, repository="pacman") if "/" not in n}
    found = sorted(pool.glob("*.pkg.tar.zst"))
    for package in found:
        signature = package.with_name(package.name + ".sig")
        if package.name in own and not signature.is_file():
            raise Failed(f"{package.name} has no signature beside it (scripts/signing.py packages)")
        # The previous release's, checked by its sum, signed again by this
        # release's key, which is the one its users' pacman trusts.
        if package.name not in own:
            sign(key, "--no-armor", "--output", str(signature), "--detach-sign", str(package))
    infos = {p: dict(pkginfo(p)) for p in found}
    # A package of no machine is in each machine's repository.
    machines = sorted({i["arch"] for i in infos.values()} - {"any"})
    if not machines:
        raise Failed(f"no Arch Linux package of a machine in {dist}")
    for arch in machines:
        folder = pacman / arch
        folder.mkdir(parents=True)
        packages = [p for p in found if infos[p]["arch"] in (arch, "any")]
        for package in packages:
            for file in (package, package.with_name(package.name + ".sig")):
                shutil.copy2(file, folder / file.name)
        # The index names the newest of each package, the older ones stay
        # beside it for pacman -U. repo-add reads each package's .sig into
        # it, which pacman checks the package by; repo-add's own tar is
        # made again, the same on every run, and signed as repo-add --sign
        # signs it.
        made = Path(work) / f"pacman-{arch}"
        made.mkdir()
        indexed = newest({p: infos[p] for p in packages})
        subprocess.run(["repo-add", "--quiet", "--nocolor", str(made / f"{PACMAN_REPOSITORY}.db.tar.gz"),
                        *(str(folder / p.name) for p in indexed)], check=True, stdout=subprocess.DEVNULL)
        for index in ("db", "files"):
            out = folder / f"{PACMAN_REPOSITORY}.{index}"
            deterministic_db(made / f"{PACMAN_REPOSITORY}.{index}.tar.gz", out, epoch)
            os.utime(out, (int(epoch), int(epoch)))
            sign(key, "--no-armor", "--output", f"{out}.sig", "--detach-sign", str(out))
        say(f"   pacman/{arch}: {len(packages)} package(s), {len(indexed)} in its index")


def keyrings(dist, env):
    """The packages that point users' systems at the repositories, made
    first, so that the repositories carry them; the dnf one signed as the
    release's .rpm files are."""
    try:
        made = keyring_packages.make(dist, env)
    except keyring_packages.Failed as failed:
        raise Failed(f"the keyring packages: {failed}")
    if made:
        try:
            signing.sign_rpms(signing.Keys.of(env), dist, made)
            signing.sign_besides(signing.Keys.of(env), dist, made)
        except signing.Failed as failed:
            raise Failed(str(failed))


def main(argv, env=None):
    if len(argv) != 1 or (argv[0] != "check" and not Path(argv[0]).is_dir()):
        print("usage: make-repositories.sh DIR | check", file=sys.stderr)
        return 2
    env = os.environ if env is None else env
    key, next_key = env.get("SIXTEEN_SIGNING_KEY"), env.get("SIXTEEN_NEXT_SIGNING_KEY")
    if not key:
        if argv[0] != "check":
            say("note: no SIXTEEN_SIGNING_KEY: no keyring packages are made")
            say("note: no SIXTEEN_SIGNING_KEY: no apt or dnf repository is made")
            say("note: no SIXTEEN_SIGNING_KEY: no pacman repository is made")
        return 0
    stopping.handle()
    # The tools' sorting and messages, whatever the user's locale; the
    # caller's own left as it was.
    saved_locale = env.get("LC_ALL")
    env["LC_ALL"] = "C"
    work = Path(tempfile.mkdtemp())
    try:
        # The check reads the previous release with gpg alone.
        made = ["apt", "rpm"] if argv[0] == "check" else repositories_of(argv[0])
        needed = {t for r in made for t in REPOSITORY_TOOLS[r]} | {"gpg", "gpgv"}
        for tool, package in TOOLS:
            if tool in needed and not shutil.which(tool):
                raise Failed(f"the repositories need {tool} (Debian: {package})")
        previous = None
        if env.get("SIXTEEN_PREVIOUS_RELEASE"):
            previous = previous_release(env["SIXTEEN_PREVIOUS_RELEASE"],
                                        [key, *([next_key] if next_key else [])], work)
        if argv[0] == "check":
            return 0
        dist = Path(argv[0]).resolve()
        keyrings(dist, env)
        epoch = env.get("SOURCE_DATE_EPOCH")
        if not epoch:
            raise Failed("SOURCE_DATE_EPOCH must give the repositories' time")
        steps = {"apt": apt_repository, "rpm": rpm_repositories, "pacman": pacman_repositories}
        for repository in made:
            steps[repository](dist, key, previous, work, epoch)
    except Failed as failed:
        print(f"make-repositories.sh: {failed}", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as failed:
        print(f"make-repositories.sh: {' '.join(map(str, failed.cmd))} failed", file=sys.stderr)
        return 1
    finally:
        with stopping.deferred():
            shutil.rmtree(work, ignore_errors=True)
        if saved_locale is None:
            env.pop("LC_ALL", None)
        else:
            env["LC_ALL"] = saved_locale
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
