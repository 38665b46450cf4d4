#!/usr/bin/env python3
"""Arch Linux's packages of the release, made by makepkg from a PKGBUILD
that this module writes, and the PKGBUILD of the AUR's sixteen-bin.

  arch_packages.py package CPACK_CONFIG ARCHIVE OUT
      the pacman package of a target's release archive ARCHIVE, of the
      version its name gives, into folder OUT, for the machine and with
      the facts (licence, summary, home page, packager) that the target's
      CPackConfig.cmake names; it fails when that target is of no Arch
      machine
  arch_packages.py aur DIST
      DIST/aur/sixteen-bin/PKGBUILD and .SRCINFO, taking each machine's
      release archive of DIST from the publishing URL (scripts/facts.py)
      with the SHA-256 that SHA256SUMS will give it; and DIST/aur/sixteen/,
      the AUR's source package: the source archive and, in a signed
      release, its signature by the release key, built as Arch builds a
      CMake project

The package's and sixteen-bin's PKGBUILDs install the same files from the
same archive: the program, its manual page (makepkg compresses it), and
the licence and third-party notices where Arch keeps them. Each names
its version and revision once, as $pkgver and $pkgrel everywhere else,
so that a version bump and updpkgsums need no other edit. makepkg refuses to run as root, and
records the folders it builds in: it runs as nobody (or the user who runs
this), in a mount namespace where the work folder is /tmp, so that the
package's .BUILDINFO holds the same paths on every machine.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import facts  # noqa: E402
import stopping  # noqa: E402
from buildinfo import sha256  # noqa: E402
from release_kinds.arch_package import pkginfo  # noqa: E402

NAME = "sixteen"
AUR_NAME = "sixteen-bin"
# makepkg asks pacman what is installed, for the package's .BUILDINFO.
TOOLS = (("makepkg", "makepkg"), ("pacman", "pacman-package-manager"),
         ("bsdtar", "libarchive-tools"), ("fakeroot", "fakeroot"),
         ("zstd", "zstd"), ("unshare", "util-linux"), ("setpriv", "util-linux"))
# Where makepkg works, inside its own mount namespace.
INSIDE = Path("/tmp")
NOBODY = 65534
# fakeroot's daemon leaves makepkg's process group, and fakeroot ends it
# on EXIT and INT alone: in namespaces of makepkg's own, its processes and
# SysV queues end with it, whatever stops it.
OWN_PROCESSES = ("--pid", "--fork", "--ipc")


class Failed(Exception):
    """No package is made: what is wrong, in one line."""


def say(line):
    print(line, flush=True)


def cpack_facts(text):
    """{NAME: value} of the set(NAME "value") lines of a CPackConfig.cmake."""
    return {m[1]: m[2].replace('\\"', '"').replace("\\\\", "\\")
            for m in re.finditer(r'^set\((\w+) "((?:[^"\\]|\\.)*)"\)$', text, re.M)}


def package_file(version, revision, arch):
    return f"{NAME}-{version}-{revision}-{arch}.pkg.tar.zst"


def quoted(value):
    """A value as a PKGBUILD's bash reads it back: in single quotes."""
    return "'" + value.replace("'", "'\\''") + "'"


def versioned(value, version, revision=None):
    """VALUE in double quotes, where bash reads each VERSION (and
    VERSION-REVISION) in it as $pkgver (and $pkgrel)."""
    for char in '\\$`"':
        value = value.replace(char, "\\" + char)
    if revision is not None:
        value = value.replace(f"{version}-{revision}", "${pkgver}-${pkgrel}")
    return '"' + value.replace(version, "${pkgver}") + '"'


def pkgbuild(name, version, revision, summary, url, licence, sources, maintainer=None):
    """A PKGBUILD of NAME: SOURCES is {pacman machine: (source, sha256,
    archive's top folder)}, in order. The package holds the release
    archive's files, under Arch's paths; the program is the release's own,
    already stripped, and static: it needs no other package."""
    machines = list(sources)
    lines = [f"# Maintainer: {maintainer}"] if maintainer else []
    lines += [f"pkgname={name}", f"pkgver={version}", f"pkgrel={revision}",
              f"pkgdesc={quoted(summary)}", f"arch=({' '.join(machines)})",
              f"url={quoted(url)}", f"license=({quoted(licence)})"]
    if name != NAME:
        lines += [f"provides=({versioned(f'{NAME}={version}', version)})", f"conflicts=({quoted(NAME)})"]
    lines += ["options=('!strip' '!debug')"]
    for arch, (source, digest, _) in sources.items():
        lines += [f"source_{arch}=({versioned(source, version)})", f"sha256sums_{arch}=({quoted(digest)})"]
    cases = "\n".join(f"\t{arch}) cd {versioned(top, version)} ;;" for arch, (_, _, top) in sources.items())
    return "\n".join(lines) + f"""

package() {{
	case $CARCH in
{cases}
	esac
	install -Dm755 bin/{NAME} "$pkgdir/usr/bin/{NAME}"
	install -Dm644 share/man/man1/{NAME}.1 "$pkgdir/usr/share/man/man1/{NAME}.1"
	install -Dm644 -t "$pkgdir/usr/share/licenses/{NAME}" \\
		share/doc/{NAME}/LICENSE share/doc/{NAME}/THIRD-PARTY-NOTICES
}}
"""


def source_pkgbuild(version, revision, summary, url, licence, machines, source, digest, signature,
                    keys, maintainer=None):
    """The AUR's source package: SOURCE, the source archive's URL, of
    DIGEST, and SIGNATURE, its signature's URL (None: an unsigned
    release), checked by makepkg against KEYS, the release key's
    fingerprint; for MACHINES, sixteen-bin's. A plain configure, with
    makepkg's flags in the environment, links the C library dynamically;
    the licence where Arch keeps it, in place of the install's own copy."""
    lines = [f"# Maintainer: {maintainer}"] if maintainer else []
    lines += [f"pkgname={NAME}", f"pkgver={version}", f"pkgrel={revision}",
              f"pkgdesc={quoted(summary)}", f"arch=({' '.join(machines)})",
              f"url={quoted(url)}", f"license=({quoted(licence)})", "depends=('glibc')",
              "makedepends=('cmake')"]
    sources = [versioned(source, version)] + ([versioned(signature, version)] if signature else [])
    sums = [quoted(digest)] + (["'SKIP'"] if signature else [])
    lines += [f"source=({' '.join(sources)})", f"sha256sums=({' '.join(sums)})"]
    if signature:
        lines += [f"validpgpkeys=({' '.join(quoted(k) for k in keys)})"]
    return "\n".join(lines) + f"""

build() {{
	cmake -B build -S "$pkgname-$pkgver" \\
		-DCMAKE_BUILD_TYPE=None \\
		-DCMAKE_INSTALL_PREFIX=/usr \\
		-DSIXTEEN_INSTALL_LICENSE=OFF \\
		-Wno-dev
	cmake --build build
}}

check() {{
	ctest --test-dir build --output-on-failure
}}

package() {{
	DESTDIR="$pkgdir" cmake --install build
	install -Dm644 -t "$pkgdir/usr/share/licenses/$pkgname" "$pkgname-$pkgver/LICENSE"
}}
"""


def makepkg_conf(arch):
    """makepkg's whole configuration, in place of the machine's: the
    machine packed for, no checks or signing of its own, the manual page
    compressed, a .pkg.tar.zst of zstd's own level."""
    return f"""CARCH={quoted(arch)}
CHOST={quoted(arch + '-pc-linux-gnu')}
BUILDENV=(!distcc !color !ccache !check !sign)
OPTIONS=(!strip !docs !libtool !staticlibs emptydirs zipman purge !debug !lto)
INTEGRITY_CHECK=(sha256)
MAN_DIRS=(usr/share/man)
DOC_DIRS=(usr/share/doc)
PURGE_TARGETS=(usr/share/info/dir .packlist *.pod)
PKGEXT='.pkg.tar.zst'
SRCEXT='.src.tar.gz'
COMPRESSZST=(zstd -c -z -q -19 -)
"""


def archive_top(archive):
    """The one top folder of a release archive, as its name gives it."""
    name = Path(archive).name
    # A build of another C library than the release's names it after the
    # machine (sixteen-1.0.0-linux-i686-glibc).
    if not re.fullmatch(rf"{NAME}-[^/]+-linux-[^/]+\.tar\.gz", name):
        raise Failed(f"{name}: not a Linux archive ({NAME}-VERSION-linux-MACHINE.tar.gz)")
    return name[:-len(".tar.gz")]


def archive_version(archive):
    """The version a release archive's name gives."""
    return archive_top(archive)[len(NAME) + 1:].rsplit("-linux-", 1)[0]


def as_builder(command, work):
    """COMMAND run with WORK as /tmp, as a user that is not root: nobody
    when root runs it, else the user, in a user namespace of its own."""
    # Inside a chroot "/" is no mount point and cannot be made private.
    private = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                             capture_output=True).returncode == 0
    propagation = "private" if private else "unchanged"
    script = 'mount --bind "$1" /tmp && shift && exec "$@"'
    if os.getuid() == 0:
        os.chown(work, NOBODY, NOBODY)
        for path in Path(work).rglob("*"):
            os.chown(path, NOBODY, NOBODY, follow_symlinks=False)
        inner = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"]
        outer = ["unshare", "--mount", "--propagation", propagation, *OWN_PROCESSES]
    else:
        # Root of a namespace of its own, to mount; then the user again.
        inner = ["unshare", "--user", f"--map-user={os.getuid()}", f"--map-group={os.getgid()}", "--"]
        outer = ["unshare", "--user", "--map-root-user", "--mount", "--propagation", propagation,
                 *OWN_PROCESSES]
    probe = subprocess.run([*outer, "true"], capture_output=True, text=True)
    if probe.returncode:
        raise Failed(f"makepkg runs in a mount namespace of its own, which {' '.join(outer)} "
                     f"could not make here: {probe.stderr.strip()}")
    return [*outer, "sh", "-euc", script, "sh", str(work), *inner, *command]


def environment(epoch, maintainer):
    """What makepkg sees: the release's time and packager, and nothing of
    the caller's settings."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(INSIDE), "LC_ALL": "C",
            "TZ": "UTC", "SOURCE_DATE_EPOCH": str(epoch), "PACKAGER": maintainer,
            "TMPDIR": str(INSIDE), "GNUPGHOME": str(INSIDE / "gnupg")}


def makepkg(work, arch, epoch, maintainer, *options):
    """makepkg in WORK/start, whose PKGBUILD is written, with OPTIONS; its
    output."""
    (work / "makepkg.conf").write_text(makepkg_conf(arch))
    for folder in ("build", "packages", "sources"):
        (work / folder).mkdir(exist_ok=True)
    settings = {"BUILDDIR": INSIDE / "build", "PKGDEST": INSIDE / "packages",
                "SRCDEST": INSIDE / "sources", "SRCPKGDEST": INSIDE / "packages"}
    env = {**environment(epoch, maintainer), **{k: str(v) for k, v in settings.items()}}
    command = ["sh", "-euc", 'cd "$1" && shift && exec "$@"', "sh", str(INSIDE / "start"),
               "makepkg", "--config", str(INSIDE / "makepkg.conf"), *options]
    done = subprocess.run(as_builder(command, work), env=env, capture_output=True, text=True)
    if done.returncode:
        sys.stderr.write(done.stdout + done.stderr)
        raise Failed(f"makepkg {' '.join(options)} failed (status {done.returncode})")
    return done.stdout


def need_tools():
    for tool, package in TOOLS:
        if not shutil.which(tool):
            raise Failed(f"Arch Linux's packages need {tool} (Debian: {package})")


def machine(cpack_config):
    """The Arch machine of the target whose CPackConfig.cmake this is, or
    None: no Arch port builds for it, or its program is not static."""
    values = cpack_facts(Path(cpack_config).read_text(encoding="utf-8"))
    return values.get("CPACK_SIXTEEN_PACMAN_ARCHITECTURE") or None


def package(cpack_config, archive, out, env=os.environ):
    """The pacman package of ARCHIVE into OUT; its path."""
    values = cpack_facts(Path(cpack_config).read_text(encoding="utf-8"))
    arch = machine(cpack_config)
    if not arch:
        raise Failed(f"{cpack_config}: the target is of no Arch Linux machine")
    epoch = env.get("SOURCE_DATE_EPOCH")
    if not epoch:
        raise Failed("SOURCE_DATE_EPOCH must give the package's time")
    need_tools()
    archive = Path(archive).resolve()
    version = archive_version(archive)
    revision = values["CPACK_SIXTEEN_PACKAGE_REVISION"]
    name = package_file(version, revision, arch)
    say(f"== {name}: the Arch Linux package of {archive.name}")
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        start = work / "start"
        start.mkdir()
        shutil.copyfile(archive, start / archive.name)
        start.joinpath("PKGBUILD").write_text(pkgbuild(
            NAME, version, revision, values["CPACK_PACKAGE_DESCRIPTION_SUMMARY"],
            values["CPACK_PACKAGE_HOMEPAGE_URL"], values["CPACK_RPM_PACKAGE_LICENSE"],
            {arch: (archive.name, sha256(archive), archive_top(archive))}))
        makepkg(work, arch, epoch, values["CPACK_PACKAGE_CONTACT"], "--nodeps", "--noconfirm")
        made = work / "packages" / name
        if not made.is_file():
            raise Failed(f"makepkg made no {name}")
        Path(out).mkdir(parents=True, exist_ok=True)
        shutil.copyfile(made, Path(out) / name)
    return Path(out) / name


def program_digest(path, member):
    """The SHA-256 of the file MEMBER of the archive PATH (bsdtar reads
    both kinds), or None."""
    done = subprocess.run(["bsdtar", "-xOf", str(path), member], capture_output=True)
    return hashlib.sha256(done.stdout).hexdigest() if done.returncode == 0 and done.stdout else None


def archive_of(dist, version, digest):
    """The release archive of DIST whose program has DIGEST: the one that
    a package was made of."""
    for archive in sorted(Path(dist).glob(f"{NAME}-{version}-linux-*.tar.gz")):
        if program_digest(archive, f"{archive_top(archive)}/bin/{NAME}") == digest:
            return archive
    return None


def all_of(expressions):
    """One licence expression holding every one of EXPRESSIONS (each an
    AND of licences): a PKGBUILD's licence is the same on every machine,
    and 32-bit Arm's program holds code of a licence the others lack."""
    found = []
    for expression in expressions:
        for licence in expression.split(" AND "):
            if licence not in found:
                found.append(licence)
    return " AND ".join(found)


def srcinfo(text, arch, env, maintainer):
    """The .SRCINFO of the PKGBUILD TEXT, as makepkg --printsrcinfo writes it."""
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        (work / "start").mkdir()
        (work / "start/PKGBUILD").write_text(text)
        return makepkg(work, arch, env.get("SOURCE_DATE_EPOCH", "0"), maintainer, "--printsrcinfo")


def write_recipe(folder, text, arch, env, maintainer):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    (folder / "PKGBUILD").write_text(text)
    (folder / ".SRCINFO").write_text(srcinfo(text, arch, env, maintainer))


def release_key(dist):
    """[the release key's fingerprint], of DIST's public key file, whose
    first key is the release key; [] where there is none."""
    import keyring_packages
    public = Path(dist) / "sixteen-signing-key.asc"
    return keyring_packages.fingerprints(public)[:1] if public.is_file() else []


def aur_source(dist, base, fields, machines, env):
    """DIST/aur/sixteen: the source package of DIST's source archive."""
    version, revision, summary, url, maintainer = fields
    archive = Path(dist) / f"{NAME}-{version}.tar.gz"
    if not archive.is_file():
        raise Failed(f"no source archive {archive.name} in {dist}")
    signed = archive.with_name(archive.name + ".asc")
    keys = release_key(dist) if signed.is_file() else []
    if signed.is_file() and not keys:
        raise Failed(f"{signed.name} is in {dist}, but no sixteen-signing-key.asc to name its key")
    say(f"== aur/{NAME}: the AUR's source package, of {archive.name}"
        + (f", checked by {keys[0]}" if keys else ", unsigned"))
    # The project's own licence: a dynamic program holds no other code.
    text = source_pkgbuild(version, revision, summary, url, facts.project()["licence"], machines,
                           facts.release_url(base, version, archive.name), sha256(archive),
                           facts.release_url(base, version, signed.name) if keys else None, keys,
                           maintainer)
    write_recipe(Path(dist) / "aur" / NAME, text, machines[0], env, maintainer)


def aur(dist, env=os.environ):
    """DIST/aur/sixteen-bin: a PKGBUILD of every Arch package's machine,
    each taking that machine's archive of the release, and its .SRCINFO;
    and DIST/aur/sixteen, of the source archive."""
    dist = Path(dist).resolve()
    # The keyring package beside them is of no machine, and no archive.
    packages = sorted(dist.glob(f"{NAME}-[0-9]*.pkg.tar.zst"))
    if not packages:
        raise Failed(f"no Arch Linux package in {dist}")
    need_tools()
    base = facts.publishing_base(env)
    sources, fields, licences = {}, None, []
    for path in packages:
        info = pkginfo(path)
        these = (*info["pkgver"].rsplit("-", 1), info["pkgdesc"], info["url"], info["packager"])
        if fields not in (None, these):
            raise Failed(f"{path.name} does not say what the other packages say")
        fields = these
        licences.append(info["license"])
        version = these[0]
        archive = archive_of(dist, version, program_digest(path, "usr/bin/" + NAME))
        if archive is None:
            raise Failed(f"no release archive of {dist} holds the program of {path.name}")
        sources[info["arch"]] = (facts.release_url(base, version, archive.name), sha256(archive),
                                 archive_top(archive))
    version, revision, summary, url, maintainer = fields
    licence = all_of(licences)
    folder = dist / "aur" / AUR_NAME
    say(f"== aur/{AUR_NAME}: the AUR's PKGBUILD and .SRCINFO, for {' '.join(sources)}")
    text = pkgbuild(AUR_NAME, version, revision, summary, url, licence, sources, maintainer)
    write_recipe(folder, text, next(iter(sources)), env, maintainer)
    aur_source(dist, base, fields, list(sources), env)
    return folder


def main(argv):
    usage = "usage: arch_packages.py package CPACK_CONFIG ARCHIVE OUT | aur DIST"
    if not ((len(argv) == 4 and argv[0] == "package") or (len(argv) == 2 and argv[0] == "aur")):
        print(usage, file=sys.stderr)
        return 2
    stopping.handle()
    try:
        if argv[0] == "package":
            package(*argv[1:])
        else:
            aur(argv[1])
    except Failed as failed:
        print(f"arch_packages.py: {failed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
