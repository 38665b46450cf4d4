#!/usr/bin/env python3
"""The kinds of file a release holds, in one table: for each, the names it
takes within dist/, what makes it, what signs it, which repository carries
it, which test checks it, what the SBOM calls it, and its module of
scripts/release_kinds/: how a rebuild compares it, which programs it
holds, and what makes it again of the release's own files. A new kind of
release file is one entry here, its module and its maker (its step of the
release follows from its entry's made_of); a file of dist/ that no entry
claims stops the release.

  release_files.py check DIST     fails naming every file of DIST (its
                                  folders too) that no entry claims, or
                                  that two claim
  release_files.py list DIR [--signed-by SIGNER] [--repository REPOSITORY]
                                  the files of DIR (its folders too) that
                                  the table claims, of that signer or
                                  repository, one path a line
  release_files.py packed DIR     the packages that cpack wrote directly
                                  into DIR, one path a line; fails naming
                                  any file there that no kind cpack makes
                                  claims
  release_files.py kind PATH...   the kind of each PATH, as within dist/
  release_files.py verify DIR KEYS.asc [--cert CA.pem]
                                  checks each signature in DIR's files, as
                                  its signer's check does (gpgv, rpm -K,
                                  osslsigncode verify), with the public
                                  keys KEYS.asc and the certificate
                                  authority CA.pem of the Authenticode
                                  signatures; fails unless each is good
                                  and there is one

A pattern is a path within dist/: "*" is any part of one name, "{version}"
a version (dotted numbers), anything else itself.
"""
import argparse
import os
import re
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import release_kinds  # noqa: E402
from release_kinds import (arch_package, archive, aur_recipe, build_record, container_image, deb,  # noqa: E402
                           install_sh, keyring_package, manifests, msi, plain, rpm, sbom_document,
                           signatures, windows_zip)
import stopping  # noqa: E402


@dataclass(frozen=True)
class Signer:
    what: str  # what it signs, with which key, and where
    check: object  # how a signature is checked (scripts/release_kinds/signatures.py)


# Who signs a file, where it is signed at all beside SHA256SUMS.asc,
# which covers every file.
SIGNERS = {
    "authenticode-in-zip": Signer("each .exe inside it, by the code-signing certificate "
                                  "(scripts/signing.py packages)", signatures.authenticode_in_zip),
    "authenticode": Signer("itself, by the code-signing certificate (scripts/signing.py installers)",
                           signatures.authenticode),
    "rpmsign": Signer("an OpenPGP signature in its header (scripts/signing.py packages)",
                      signatures.rpmsign),
    "openpgp-detached": Signer("SHA256SUMS.asc beside it, by the OpenPGP keys (scripts/signing.py sums)",
                               signatures.openpgp_detached),
    "openpgp-armoured": Signer("the detached ASCII-armoured OpenPGP signature FILE.asc beside it, by "
                               "the release key (scripts/signing.py packages)", signatures.openpgp_armoured),
    "openpgp-beside": Signer("the binary OpenPGP signature FILE.sig beside it, by the release key "
                             "(scripts/signing.py packages)", signatures.openpgp_beside),
    "openpgp-repository": Signer("the repository's index, signed by the OpenPGP key "
                                 "(scripts/make-repositories.sh)", signatures.openpgp_repository),
}
# Where users get a file from, beside dist/ itself.
REPOSITORIES = {
    "apt": "dist/apt, apt's repository",
    "rpm": "dist/rpm, dnf's repositories",
    "pacman": "dist/pacman, pacman's repositories",
    "winget": "winget's manifests (dist/winget) name it",
    "scoop": "scoop's manifest (dist/scoop) names it",
}


@dataclass(frozen=True)
class Kind:
    name: str
    patterns: tuple
    maker: str  # the file of the tree that makes it (for cpack, configures it)
    tests: tuple  # the files of the tree that check it
    signer: str = None  # a key of SIGNERS
    repository: str = None  # a key of REPOSITORIES
    cpack: bool = False  # packed by cpack, for each release target
    signing_key: bool = False  # made only with SIXTEEN_SIGNING_KEY
    sbom: str = None  # the kind the SBOM states of it, or None: not listed (the checksums, the SBOM)
    behaviour: object = plain  # its module of scripts/release_kinds/
    target_archive: bool = False  # what a target's cpack makes exactly one of, holding its program
    # The kinds its maker reads, where the release runs it as `MAKER DIST`
    # once they are made (scripts/release.py's plan gives it its step).
    made_of: tuple = None
    regexes: tuple = field(init=False, repr=False, compare=False)

    def __post_init__(self):
        release_kinds.complete(self.behaviour)
        object.__setattr__(self, "regexes", tuple(compile_pattern(p) for p in self.patterns))

    def claims(self, path):
        return any(r.fullmatch(path) for r in self.regexes)


def compile_pattern(pattern):
    """A pattern's regular expression: "*" within one name, "{version}"
    dotted numbers."""
    parts = re.split(r"(\*|\{version\})", pattern)
    return re.compile("".join({"*": "[^/]*", "{version}": r"[0-9]+(?:\.[0-9]+)*"}.get(p, re.escape(p))
                              for p in parts))


KINDS = (
    Kind("source archive", ("sixteen-{version}.tar.gz",), "scripts/release.py",
         (".ci/matrix", "tests/test_rebuild.py"), signer="openpgp-armoured", sbom="source archive"),
    # What uscan, %gpgverify and makepkg check the source archive by.
    Kind("source archive signature", ("sixteen-{version}.tar.gz.asc",), "scripts/signing.py",
         ("tests/pacman.sh", "tests/test_release_files.py"), signing_key=True,
         sbom="OpenPGP key or signature"),
    Kind("archive", ("sixteen-{version}-linux-*.tar.gz",), "CMakeLists.txt",
         ("tests/install-and-package.sh", "tests/archive-readme-lines.sh"),
         cpack=True, sbom="archive", behaviour=archive, target_archive=True),
    Kind("zip", ("sixteen-{version}-windows-*.zip",), "CMakeLists.txt",
         ("tests/install-and-package.sh", "tests/signing.sh"),
         signer="authenticode-in-zip", repository="scoop", cpack=True, sbom="zip",
         behaviour=windows_zip, target_archive=True),
    Kind("deb", ("sixteen_{version}-*_*.deb",), "cmake/deb-and-rpm.cmake",
         ("tests/deb-and-rpm.sh", "tests/repositories.sh"), repository="apt", cpack=True, sbom="deb",
         behaviour=deb),
    Kind("rpm", ("sixteen-{version}-*.rpm",), "cmake/deb-and-rpm.cmake",
         ("tests/deb-and-rpm.sh", "tests/signing.sh", "tests/repositories.sh"),
         signer="rpmsign", repository="rpm", cpack=True, sbom="rpm", behaviour=rpm),
    # Made by each target of an Arch machine, of its archive.
    Kind("Arch Linux package", ("sixteen-{version}-*-*.pkg.tar.zst",), "scripts/arch_packages.py",
         ("tests/arch-package.sh", "tests/pacman.sh"), signer="openpgp-beside", repository="pacman",
         sbom="pacman package", behaviour=arch_package),
    Kind("Arch Linux package signature", ("sixteen-{version}-*-*.pkg.tar.zst.sig",
                                          "sixteen-keyring-{version}-*-any.pkg.tar.zst.sig"),
         "scripts/signing.py", ("tests/pacman.sh",), repository="pacman", signing_key=True,
         sbom="OpenPGP key or signature"),
    Kind("AUR package", ("aur/sixteen-bin/PKGBUILD", "aur/sixteen-bin/.SRCINFO",
                         "aur/sixteen/PKGBUILD", "aur/sixteen/.SRCINFO"),
         "scripts/arch_packages.py", ("tests/pacman.sh",), sbom="AUR package recipe", behaviour=aur_recipe),
    Kind("Windows Installer package", ("sixteen-{version}-windows-*.msi",),
         "scripts/windows_installer.py", ("tests/windows-installer.py", "tests/signing.sh"),
         signer="authenticode", repository="winget", sbom="msi", behaviour=msi),
    Kind("container image", ("sixteen-{version}-oci.tar",), "scripts/oci-image.py",
         ("tests/oci-image.sh",), sbom="container image", behaviour=container_image),
    Kind("winget manifests", ("winget/sixteen.sixteen.yaml", "winget/sixteen.sixteen.installer.yaml",
                              "winget/sixteen.sixteen.locale.*.yaml"),
         "scripts/windows_manifests.py", ("tests/windows-manifests.py",), sbom="winget manifest",
         behaviour=manifests),
    Kind("scoop manifest", ("scoop/sixteen.json",), "scripts/windows_manifests.py",
         ("tests/windows-manifests.py",), sbom="scoop manifest", behaviour=manifests),
    # The one-line installer of the release's own version, holding the
    # hashes of its Linux archives and the fingerprints of its key.
    Kind("install script", ("install.sh",), "scripts/install_script.py",
         ("tests/install-script.sh", "tests/test_install_script.py"), sbom="install script",
         behaviour=install_sh, made_of=("archive", "public key")),
    Kind("SBOM", ("sixteen-{version}.cdx.json",), "scripts/sbom.py",
         ("tests/sbom.sh", "tests/test_sbom.py"), behaviour=sbom_document),
    Kind("build record", ("BUILDINFO",), "scripts/buildinfo.py",
         ("tests/test_buildinfo.py", "tests/test_rebuild.py"), sbom="build record",
         behaviour=build_record),
    Kind("checksums", ("SHA256SUMS",), "scripts/signing.py", ("tests/signing.sh",),
         signer="openpgp-detached"),
    Kind("checksums' signature", ("SHA256SUMS.asc",), "scripts/signing.py",
         ("tests/signing.sh",), signing_key=True),
    Kind("public key", ("sixteen-signing-key.asc",), "scripts/signing.py",
         ("tests/signing.sh", "tests/repositories.sh"), signing_key=True,
         sbom="OpenPGP key or signature"),
    Kind("apt keyring package", ("sixteen-archive-keyring_{version}-*_all.deb",),
         "scripts/keyring_packages.py", ("tests/repositories.sh",),
         repository="apt", signing_key=True, sbom="deb", behaviour=deb),
    Kind("dnf release package", ("sixteen-release-{version}-*.noarch.rpm",),
         "scripts/keyring_packages.py", ("tests/repositories.sh",),
         signer="rpmsign", repository="rpm", signing_key=True, sbom="rpm", behaviour=rpm),
    Kind("pacman keyring package", ("sixteen-keyring-{version}-*-any.pkg.tar.zst",),
         "scripts/keyring_packages.py", ("tests/pacman.sh", "tests/test_rebuild.py"),
         signer="openpgp-beside", repository="pacman", signing_key=True, sbom="pacman package",
         behaviour=keyring_package),
    Kind("apt source", ("sixteen.sources",), "scripts/keyring_packages.py",
         ("tests/repositories.sh",), signing_key=True, sbom="apt source"),
    Kind("dnf repository file", ("sixteen.repo",), "scripts/keyring_packages.py",
         ("tests/repositories.sh",), signing_key=True, sbom="dnf repository"),
    # A repository's packages, which it carries, apart from its index,
    # which it is (and signs).
    Kind("apt pool", ("apt/pool/main/*.deb",), "scripts/make-repositories.sh",
         ("tests/repositories.sh",), repository="apt", signing_key=True, sbom="deb",
         behaviour=deb),
    Kind("apt repository", ("apt/dists/stable/Release",
                            "apt/dists/stable/InRelease", "apt/dists/stable/Release.gpg",
                            "apt/dists/stable/main/binary-*/Packages",
                            "apt/dists/stable/main/binary-*/Packages.gz",
                            "apt/dists/stable/main/binary-*/Packages.xz"),
         "scripts/make-repositories.sh", ("tests/repositories.sh",),
         signer="openpgp-repository", signing_key=True, sbom="apt repository index"),
    Kind("rpm pool", ("rpm/*/*.rpm",), "scripts/make-repositories.sh", ("tests/repositories.sh",),
         repository="rpm", signing_key=True, sbom="rpm", behaviour=rpm),
    Kind("pacman pool", ("pacman/*/*.pkg.tar.zst",), "scripts/make-repositories.sh",
         ("tests/pacman.sh",), signer="openpgp-beside", repository="pacman", signing_key=True,
         sbom="pacman package", behaviour=arch_package),
    Kind("pacman pool signature", ("pacman/*/*.pkg.tar.zst.sig",), "scripts/make-repositories.sh",
         ("tests/pacman.sh",), repository="pacman", signing_key=True, sbom="OpenPGP key or signature"),
    Kind("pacman repository", ("pacman/*/sixteen.db", "pacman/*/sixteen.db.sig",
                               "pacman/*/sixteen.files", "pacman/*/sixteen.files.sig"),
         "scripts/make-repositories.sh", ("tests/pacman.sh",),
         signer="openpgp-repository", signing_key=True, sbom="pacman repository index"),
    Kind("rpm repository", ("rpm/*/repodata/repomd.xml",
                            "rpm/*/repodata/repomd.xml.asc", "rpm/*/repodata/*.xml.*"),
         "scripts/make-repositories.sh", ("tests/repositories.sh",),
         signer="openpgp-repository", signing_key=True, sbom="rpm repository index"),
)


class Unclaimed(ValueError):
    """A file of a release that no kind, or more than one, claims."""


def kinds_of(path, kinds=None):
    """Every kind that claims PATH, a path within dist/ ("/" between names)."""
    return [k for k in (KINDS if kinds is None else kinds) if k.claims(path)]


def kind_of(path, kinds=None):
    """The one kind of PATH, a path within dist/."""
    found = kinds_of(path, kinds)
    if len(found) != 1:
        raise Unclaimed(problem(path, found))
    return found[0]


def problem(path, found):
    if not found:
        return f"{path}: no kind of release file claims it (scripts/release_files.py)"
    return f"{path}: claimed by more than one kind: {', '.join(k.name for k in found)}"


def files(folder):
    """Every file under FOLDER, as paths within it, in byte order."""
    folder = Path(folder)
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*")
                  if p.is_file() or p.is_symlink())


def problems(folder, kinds=None):
    """A line for each file under FOLDER that not exactly one kind claims."""
    return [problem(p, found) for p in files(folder)
            for found in [kinds_of(p, kinds)] if len(found) != 1]


def claimed(folder, signer=None, repository=None, kinds=None):
    """The files under FOLDER of one kind each, of SIGNER and REPOSITORY
    where given."""
    out = []
    for path in files(folder):
        found = kinds_of(path, kinds)
        if len(found) == 1 and (signer is None or found[0].signer == signer) \
                and (repository is None or found[0].repository == repository):
            out.append(path)
    return out


def packed(folder, kinds=None):
    """The files directly in FOLDER, where cpack put a target's packages,
    and a line for each that is no kind that cpack makes."""
    made, wrong = [], []
    for path in sorted(p.name for p in Path(folder).iterdir() if p.is_file()):
        found = kinds_of(path, kinds)
        if len(found) != 1:
            wrong.append(problem(path, found))
        elif not found[0].cpack:
            wrong.append(f"{path}: cpack made it, but the kind that claims it, "
                         f"{found[0].name}, comes from {found[0].maker}")
        else:
            made.append(path)
    return made, wrong


def verify(folder, trust, kinds=None):
    """[(path, good, what)] for each file under FOLDER whose kind's signer
    signs it, by that signer's check against TRUST (a
    release_kinds.signatures.Trust); a file holding no signature of its
    own is left out."""
    out = []
    for path in files(folder):
        found = kinds_of(path, kinds)
        if len(found) == 1 and found[0].signer:
            checked = SIGNERS[found[0].signer].check(Path(folder) / path, trust)
            if checked is not None:
                out.append((path, *checked))
    return out


def main(argv):
    parser = argparse.ArgumentParser(prog="release_files.py", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("check").add_argument("dist", type=Path)
    listing = commands.add_parser("list")
    listing.add_argument("dir", type=Path)
    listing.add_argument("--signed-by", choices=sorted(SIGNERS))
    listing.add_argument("--repository", choices=sorted(REPOSITORIES))
    commands.add_parser("packed").add_argument("dir", type=Path)
    commands.add_parser("kind").add_argument("paths", nargs="+")
    verifying = commands.add_parser("verify")
    verifying.add_argument("dir", type=Path)
    verifying.add_argument("keys", type=Path)
    verifying.add_argument("--cert", type=Path)
    args = parser.parse_args(argv)
    if args.command == "check":
        found = problems(args.dist)
        for line in found:
            print(f"release_files.py: {line}", file=sys.stderr)
        if found:
            return 1
        print(f"== {args.dist}: each of its {len(files(args.dist))} files is a kind of release file")
    elif args.command == "list":
        for path in claimed(args.dir, args.signed_by, args.repository):
            print(os.path.join(args.dir, path))
    elif args.command == "packed":
        made, wrong = packed(args.dir)
        for line in wrong:
            print(f"release_files.py: {line}", file=sys.stderr)
        if wrong:
            return 1
        for path in made:
            print(os.path.join(args.dir, path))
    elif args.command == "verify":
        stopping.handle()
        with tempfile.TemporaryDirectory() as tmp:
            found = verify(args.dir, signatures.Trust(args.keys, args.cert, Path(tmp)))
        for path, good, what in found:
            print(f"{'ok' if good else 'FAIL'}: {path}: {what}")
        bad = [path for path, good, _ in found if not good]
        if bad or not found:
            print(f"release_files.py: {len(bad)} of the {len(found)} signatures of {args.dir} "
                  "are not good", file=sys.stderr)
            return 1
        print(f"== {args.dir}: each of its {len(found)} signatures is good")
    else:
        status = 0
        for path in args.paths:
            try:
                print(f"{path}: {kind_of(path).name}")
            except Unclaimed as error:
                print(f"release_files.py: {error}", file=sys.stderr)
                status = 1
        return status
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
