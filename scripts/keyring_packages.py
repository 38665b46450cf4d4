#!/usr/bin/env python3
"""Writes, into a release folder, what points a user's system at the
release's repositories, and the packages that keep it pointed there as the
keys change (the repositories' step makes them, before the repositories
that carry them: scripts/repositories.py):

  DIR/sixteen.sources     apt's deb822 source, Signed-By the keyring below
  DIR/sixteen.repo        dnf's repository: gpgcheck, repo_gpgcheck, and a
                          repository it cannot check is an error
  DIR/sixteen-archive-keyring_VERSION-REVISION_all.deb
                          the keys, as /usr/share/keyrings/sixteen-archive-keyring.gpg
  DIR/sixteen-release-VERSION-REVISION.noarch.rpm
                          /etc/yum.repos.d/sixteen.repo and the keys, as
                          /etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen
  DIR/sixteen-keyring-VERSION-REVISION-any.pkg.tar.zst
                          pacman's: the keys, as
                          /usr/share/pacman/keyrings/sixteen.gpg, with the
                          sixteen-trusted and sixteen-revoked beside it
                          that pacman-key --populate sixteen reads

  keyring_packages.py DIR

The first four are made where DIR holds sixteen .deb files, the last
where it holds sixteen's Arch Linux packages. VERSION is that of the
sixteen packages in DIR. The keys are
SIXTEEN_SIGNING_KEY's and, if set, SIXTEEN_NEXT_SIGNING_KEY's: the key
that signs the releases after this one, which installed systems then
already trust. Without SIXTEEN_SIGNING_KEY nothing is made (there is no
repository), and one line says so.
SIXTEEN_MAINTAINER: who answers for the packages (default: the .deb's).
SIXTEEN_REPOSITORY_URL: where dist/ is served (default: the project's
  URL, HOMEPAGE_URL in CMakeLists.txt).
SOURCE_DATE_EPOCH: the packages' time (the release's commit).
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import arch_packages  # noqa: E402
import facts  # noqa: E402
import release_check  # noqa: E402
import stopping  # noqa: E402

TOP = Path(__file__).resolve().parent.parent
KEYRING = "/usr/share/keyrings/sixteen-archive-keyring.gpg"
RPM_KEY = "/etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen"
TOOLS = (("gpg", "gnupg"), ("dpkg-deb", "dpkg"), ("rpmbuild", "rpm"))
PACMAN_NAME = "sixteen-keyring"
# Where pacman-key --populate reads a keyring on Arch Linux.
PACMAN_KEYRINGS = "/usr/share/pacman/keyrings"
# What pacman-key --populate makes of a key in KEYRING-trusted: it signs it
# locally and gives it this owner trust (4: marginal, as Arch's own keyring).
OWNER_TRUST = 4


class Failed(Exception):
    """The keyring packages are not made: what is wrong, in one line."""


def say(line):
    print(line, flush=True)


def apt_source(url):
    return f"Types: deb\nURIs: {url}/apt\nSuites: stable\nComponents: main\nSigned-By: {KEYRING}\n"


def dnf_repository(url):
    # dnf's default skips a repository it cannot read or check, and its
    # upgrade then succeeds: here that is an error, so that it is seen.
    return (f"[sixteen]\nname=sixteen\nbaseurl={url}/rpm/$basearch\nenabled=1\ngpgcheck=1\n"
            f"repo_gpgcheck=1\ngpgkey=file://{RPM_KEY}\nskip_if_unavailable=False\n")


def deb_control(name, version, revision, maintainer, url):
    return f"""Package: {name}
Version: {version}-{revision}
Architecture: all
Maintainer: {maintainer}
Section: misc
Priority: optional
Multi-Arch: foreign
Homepage: {url}/
Description: OpenPGP keys of the sixteen apt repository
 The keys that sign the sixteen repository, which its apt source
 (sixteen.sources) trusts by Signed-By: the release key, and before a
 change of key the next one too, so that the change reaches the system
 through an ordinary upgrade.
"""


def rpm_spec(version, revision, licence, maintainer, url):
    return f"""Name: sixteen-release
Version: {version}
Release: {revision}
Summary: The sixteen dnf repository and its OpenPGP keys
License: {licence}
URL: {url}/
BuildArch: noarch
Packager: {maintainer}
Vendor: The sixteen project

%description
The dnf repository of sixteen, with its package and repository
signatures checked, and the keys that sign it: the release key, and
before a change of key the next one too, so that the change reaches the
system through an ordinary upgrade.

%install
install -D -m 0644 %{{_sourcedir}}/sixteen.repo %{{buildroot}}/etc/yum.repos.d/sixteen.repo
install -D -m 0644 %{{_sourcedir}}/keys.asc %{{buildroot}}{RPM_KEY}
install -D -m 0644 %{{_sourcedir}}/LICENSE %{{buildroot}}/usr/share/licenses/sixteen-release/LICENSE

%files
%config(noreplace) /etc/yum.repos.d/sixteen.repo
{RPM_KEY}
%license /usr/share/licenses/sixteen-release/LICENSE
"""


def one_version(versions, dist, what=".deb files"):
    """(version, revision) of the sixteen packages' VERSIONS
    (VERSION-REVISION), which must all be the one."""
    found = sorted(set(versions))
    if len(found) != 1 or "-" not in found[0]:
        raise Failed(f"the sixteen {what} of {dist} give not one version but: "
                     f"{' '.join(found) or 'none'}")
    return tuple(found[0].rsplit("-", 1))


def pacman_trusted(fingerprints):
    """KEYRING-trusted, as pacman-key --populate reads it: a key a line,
    FINGERPRINT:OWNER_TRUST:, as gpg --export-ownertrust writes it."""
    for fingerprint in fingerprints:
        if len(fingerprint) != 40 or fingerprint.strip("0123456789ABCDEF"):
            raise Failed(f"{fingerprint!r} is no OpenPGP v4 fingerprint")
    return "".join(f"{f}:{OWNER_TRUST}:\n" for f in fingerprints)


def pacman_pkgbuild(version, revision, licence, url, sources):
    """The keyring package's PKGBUILD, whose local SOURCES ({name: sha256})
    lie beside it. Its scriptlet brings a changed keyring into pacman's,
    once pacman-key has one, as an upgrade brings a new key."""
    sums = " ".join(arch_packages.quoted(d) for d in sources.values())
    return f"""pkgname={PACMAN_NAME}
pkgver={version}
pkgrel={revision}
pkgdesc='OpenPGP keys of the sixteen pacman repository'
arch=(any)
url={arch_packages.quoted(url + "/")}
license=({arch_packages.quoted(licence)})
install={PACMAN_NAME}.install
source=({" ".join(sources)})
sha256sums=({sums})

package() {{
	install -Dm644 -t "$pkgdir{PACMAN_KEYRINGS}" sixteen.gpg sixteen-trusted sixteen-revoked
	install -Dm644 LICENSE "$pkgdir/usr/share/licenses/{PACMAN_NAME}/LICENSE"
}}
"""


# pacman runs it in the system's root; a keyring pacman-key has not yet
# made (pacman-key --init) is left alone.
PACMAN_SCRIPTLET = """post_upgrade() {
	if usr/bin/pacman-key --list-keys >/dev/null 2>&1; then
		usr/bin/pacman-key --populate sixteen
	fi
}

post_install() {
	if [ -x usr/bin/pacman-key ]; then
		post_upgrade
	fi
}
"""


def pacman_keyring(work, dist, version, keys, licence, url, maintainer, epoch):
    """sixteen-keyring-VERSION-REVISION-any.pkg.tar.zst in DIST, made by makepkg
    of the keys KEYS (a binary keyring file, the current key first); its
    name."""
    version, revision = version
    name = f"{PACMAN_NAME}-{version}-{revision}-any.pkg.tar.zst"
    say(f"== {name}")
    build = work / "pacman"
    start = build / "start"
    start.mkdir(parents=True)
    shutil.copyfile(keys, start / "sixteen.gpg")
    (start / "sixteen-trusted").write_text(pacman_trusted(fingerprints(keys)))
    # No key of the project is revoked: the old one stays good for the
    # releases it signed.
    (start / "sixteen-revoked").write_text("")
    shutil.copyfile(TOP / "LICENSE", start / "LICENSE")
    sources = {f: arch_packages.sha256(start / f)
               for f in ("sixteen.gpg", "sixteen-trusted", "sixteen-revoked", "LICENSE")}
    (start / "PKGBUILD").write_text(pacman_pkgbuild(version, revision, licence, url, sources))
    (start / f"{PACMAN_NAME}.install").write_text(PACMAN_SCRIPTLET)
    try:
        arch_packages.need_tools()
        # Any machine's makepkg makes the same package of no machine.
        arch_packages.makepkg(build, "any", epoch, maintainer, "--nodeps", "--noconfirm")
    except arch_packages.Failed as failed:
        raise Failed(str(failed))
    made = build / "packages" / name
    if not made.is_file():
        raise Failed(f"makepkg made no {name}")
    shutil.copyfile(made, dist / name)
    return name


def arch_versions(dist):
    """The versions (pkgver-pkgrel) of the sixteen Arch Linux packages of DIST."""
    found = sorted(Path(dist).glob(f"{arch_packages.NAME}-[0-9]*.pkg.tar.zst"))
    if found and not shutil.which("bsdtar"):
        raise Failed("the keyring packages need bsdtar (Debian: libarchive-tools)")
    return [dict(arch_packages.pkginfo(p))["pkgver"] for p in found]


def output(command, **options):
    return subprocess.run([str(c) for c in command], check=True, capture_output=True, **options).stdout


def fingerprints(keyring):
    """The fingerprints of the primary keys in KEYRING, in order."""
    # A home of its own: reading a file touches no keyring of the user's,
    # and makes no ~/.gnupg.
    with tempfile.TemporaryDirectory() as home:
        lines = output(["gpg", "--homedir", home, "--batch", "--with-colons", "--show-keys", keyring],
                       text=True).splitlines()
    found, primary = [], False
    for fields in (line.split(":") for line in lines):
        if fields[0] == "pub":
            primary = True
        elif primary and fields[0] == "fpr":
            found.append(fields[9])
            primary = False
    return found


def dated(root, epoch):
    """Every file and folder under ROOT at EPOCH, readable by all."""
    for path in [root, *root.rglob("*")]:
        path.chmod(0o755 if path.is_dir() else 0o644)
        os.utime(path, (epoch, epoch), follow_symlinks=False)


def make(dist, env=os.environ):
    """The keyring packages, and the apt source and dnf repository, in DIST,
    for the kinds of package it holds; the names of the packages, or []
    without a signing key."""
    key, next_key = env.get("SIXTEEN_SIGNING_KEY"), env.get("SIXTEEN_NEXT_SIGNING_KEY")
    if not key:
        say("note: no SIXTEEN_SIGNING_KEY: no keyring packages are made")
        return []
    if not env.get("SOURCE_DATE_EPOCH"):
        raise Failed("SOURCE_DATE_EPOCH must give the packages' time")
    epoch = int(env["SOURCE_DATE_EPOCH"])
    dist = Path(dist).resolve()
    debs = sorted(dist.glob("sixteen_*.deb"))
    arch = arch_versions(dist)
    # Without either, the .deb files' version is missing, and said so.
    for tool, package in TOOLS if debs or not arch else TOOLS[:1]:
        if not shutil.which(tool):
            raise Failed(f"the keyring packages need {tool} (Debian: {package})")
    url = facts.publishing_base(env).rstrip("/")
    maintainer = env.get("SIXTEEN_MAINTAINER") or release_check.default_maintainer(
        (TOP / "cmake/deb-and-rpm.cmake").read_text(encoding="utf-8"))
    if debs or not arch:
        version = one_version([output(["dpkg-deb", "-f", deb, "Version"], text=True).strip()
                               for deb in debs], dist)
    if arch:
        arch_version = one_version(arch, dist, "Arch Linux packages")
        if debs and arch_version != version:
            raise Failed(f"the sixteen .deb files of {dist} are of {'-'.join(version)}, its Arch Linux "
                         f"packages of {'-'.join(arch_version)}")
        version = arch_version
    licence = facts.project()["licence"]
    keys = [key, *([next_key] if next_key else [])]
    tools_env = {**env, "LC_ALL": "C"}
    made = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        # The keys, the current one first; only their own signatures on them.
        export = ["gpg", "--batch", "--export", "--export-options", "export-minimal"]
        (work / "keys.gpg").write_bytes(output([*export, "--", *keys], env=tools_env))
        (work / "keys.asc").write_bytes(output([*export, "--armor", "--", *keys], env=tools_env))
        if not (work / "keys.gpg").stat().st_size:
            raise Failed(f"gpg exported no key for {' and '.join(keys)}")
        say(f"   keys: {' '.join(fingerprints(work / 'keys.gpg'))} ")
        if debs:
            made += apt_and_dnf(work, dist, version, licence, url, maintainer, epoch, tools_env)
        if arch:
            made.append(pacman_keyring(work, dist, version, work / "keys.gpg", licence, url,
                                       maintainer, epoch))
    return made


def apt_and_dnf(work, dist, version, licence, url, maintainer, epoch, tools_env):
    """apt's source and keyring package, dnf's repository and release
    package, of the keys in WORK; the packages' names."""
    say("== sixteen.sources and sixteen.repo: the repositories for users' systems")
    (dist / "sixteen.sources").write_text(apt_source(url))
    (dist / "sixteen.repo").write_text(dnf_repository(url))

    name = "sixteen-archive-keyring"
    version, revision = version
    deb = dist / f"{name}_{version}-{revision}_all.deb"
    say(f"== {deb.name}")
    root = work / "deb"
    (root / "DEBIAN").mkdir(parents=True)
    (root / KEYRING.lstrip("/")).parent.mkdir(parents=True)
    (root / f"usr/share/doc/{name}").mkdir(parents=True)
    shutil.copyfile(work / "keys.gpg", root / KEYRING.lstrip("/"))
    (root / "DEBIAN/control").write_text(deb_control(name, version, revision, maintainer, url))
    shutil.copyfile(TOP / "LICENSE", root / f"usr/share/doc/{name}/copyright")
    dated(root, epoch)
    output(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, deb], env=tools_env)

    rpm = f"sixteen-release-{version}-{revision}.noarch.rpm"
    say(f"== {rpm}")
    sources = work / "rpm/SOURCES"
    sources.mkdir(parents=True)
    for file in (dist / "sixteen.repo", work / "keys.asc", TOP / "LICENSE"):
        shutil.copyfile(file, sources / file.name)
    spec = work / "sixteen-release.spec"
    spec.write_text(rpm_spec(version, revision, licence, maintainer, url))
    # The release's time and no host, as the sixteen .rpm (cmake/deb-and-rpm.cmake);
    # the database rpmbuild opens is the work folder's, not one in HOME.
    built = subprocess.run(
        ["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {work / 'rpm'}",
         "--define", f"_dbpath {work / 'rpmdb'}",
         "--define", "use_source_date_epoch_as_buildtime 1",
         "--define", "clamp_mtime_to_source_date_epoch 1",
         "--define", "_buildhost reproducible", "--define", "_build_id_links none",
         "--define", "__os_install_post %{nil}", str(spec)],
        env=tools_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if built.returncode:
        sys.stderr.write(built.stdout)
        raise Failed("rpmbuild failed")
    shutil.copyfile(work / "rpm/RPMS/noarch" / rpm, dist / rpm)
    return [deb.name, rpm]


def main(argv):
    if len(argv) != 1 or not Path(argv[0]).is_dir():
        print("usage: keyring_packages.py DIR", file=sys.stderr)
        return 2
    stopping.handle()
    try:
        make(argv[0])
    except Failed as failed:
        print(f"keyring_packages.py: {failed}", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as failed:
        print(f"keyring_packages.py: {' '.join(map(str, failed.cmd))} failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
