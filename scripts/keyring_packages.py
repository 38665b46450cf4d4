#!/usr/bin/env python3
"""Writes, into a release folder, what points a user's system at the
release's repositories, and the packages that keep it pointed there as the
keys change (the repositories' step makes them, before the repositories
that carry them: scripts/repositories.py):

  DIR/sixteen.sources     apt's deb822 source, Signed-By the keyring below
  DIR/sixteen.repo        dnf's repository: gpgcheck, repo_gpgcheck, and a
                          repository it cannot check is an error
  DIR/sixteen-archive-keyring_VERSION-1_all.deb
                          the keys, as /usr/share/keyrings/sixteen-archive-keyring.gpg
  DIR/sixteen-release-VERSION-1.noarch.rpm
                          /etc/yum.repos.d/sixteen.repo and the keys, as
                          /etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen

  keyring_packages.py DIR

VERSION is that of the sixteen packages in DIR. The keys are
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
import facts  # noqa: E402
import release_check  # noqa: E402
import stopping  # noqa: E402

TOP = Path(__file__).resolve().parent.parent
KEYRING = "/usr/share/keyrings/sixteen-archive-keyring.gpg"
RPM_KEY = "/etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen"
TOOLS = (("gpg", "gnupg"), ("dpkg-deb", "dpkg"), ("rpmbuild", "rpm"))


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


def deb_control(name, version, maintainer, url):
    return f"""Package: {name}
Version: {version}-1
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


def rpm_spec(version, licence, maintainer, url):
    return f"""Name: sixteen-release
Version: {version}
Release: 1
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


def one_version(versions, dist):
    """The one upstream version of the sixteen .deb files' VERSIONS (their
    Debian revisions dropped)."""
    found = sorted({v.rsplit("-", 1)[0] for v in versions})
    if len(found) != 1:
        raise Failed(f"the sixteen .deb files of {dist} give not one version but: "
                     f"{' '.join(found) or 'none'}")
    return found[0]


def output(command, **options):
    return subprocess.run([str(c) for c in command], check=True, capture_output=True, **options).stdout


def fingerprints(keyring):
    """The fingerprints of the primary keys in KEYRING, in order."""
    lines = output(["gpg", "--batch", "--with-colons", "--show-keys", keyring], text=True).splitlines()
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
    """The keyring packages, and the apt source and dnf repository, in DIST;
    the names of the packages, or [] without a signing key."""
    key, next_key = env.get("SIXTEEN_SIGNING_KEY"), env.get("SIXTEEN_NEXT_SIGNING_KEY")
    if not key:
        say("note: no SIXTEEN_SIGNING_KEY: no keyring packages are made")
        return []
    if not env.get("SOURCE_DATE_EPOCH"):
        raise Failed("SOURCE_DATE_EPOCH must give the packages' time")
    epoch = int(env["SOURCE_DATE_EPOCH"])
    for tool, package in TOOLS:
        if not shutil.which(tool):
            raise Failed(f"the keyring packages need {tool} (Debian: {package})")
    dist = Path(dist).resolve()
    url = facts.publishing_base(env).rstrip("/")
    maintainer = env.get("SIXTEEN_MAINTAINER") or release_check.default_maintainer(
        (TOP / "cmake/deb-and-rpm.cmake").read_text(encoding="utf-8"))
    version = one_version([output(["dpkg-deb", "-f", deb, "Version"], text=True).strip()
                           for deb in sorted(dist.glob("sixteen_*.deb"))], dist)
    licence = facts.project()["licence"]
    keys = [key, *([next_key] if next_key else [])]
    tools_env = {**env, "LC_ALL": "C"}
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        say("== sixteen.sources and sixteen.repo: the repositories for users' systems")
        (dist / "sixteen.sources").write_text(apt_source(url))
        (dist / "sixteen.repo").write_text(dnf_repository(url))

        # The keys, the current one first; only their own signatures on them.
        export = ["gpg", "--batch", "--export", "--export-options", "export-minimal"]
        (work / "keys.gpg").write_bytes(output([*export, "--", *keys], env=tools_env))
        (work / "keys.asc").write_bytes(output([*export, "--armor", "--", *keys], env=tools_env))
        if not (work / "keys.gpg").stat().st_size:
            raise Failed(f"gpg exported no key for {' and '.join(keys)}")
        say(f"   keys: {' '.join(fingerprints(work / 'keys.gpg'))} ")

        name = "sixteen-archive-keyring"
        deb = dist / f"{name}_{version}-1_all.deb"
        say(f"== {deb.name}")
        root = work / "deb"
        (root / "DEBIAN").mkdir(parents=True)
        (root / KEYRING.lstrip("/")).parent.mkdir(parents=True)
        (root / f"usr/share/doc/{name}").mkdir(parents=True)
        shutil.copyfile(work / "keys.gpg", root / KEYRING.lstrip("/"))
        (root / "DEBIAN/control").write_text(deb_control(name, version, maintainer, url))
        shutil.copyfile(TOP / "LICENSE", root / f"usr/share/doc/{name}/copyright")
        dated(root, epoch)
        output(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, deb], env=tools_env)

        rpm = f"sixteen-release-{version}-1.noarch.rpm"
        say(f"== {rpm}")
        sources = work / "rpm/SOURCES"
        sources.mkdir(parents=True)
        for file in (dist / "sixteen.repo", work / "keys.asc", TOP / "LICENSE"):
            shutil.copyfile(file, sources / file.name)
        spec = work / "sixteen-release.spec"
        spec.write_text(rpm_spec(version, licence, maintainer, url))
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
