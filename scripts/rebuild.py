#!/usr/bin/env python3
"""Builds a published release again from its own source archive and says,
file by file, whether the rebuild is identical (scripts/rebuild.sh runs it).

  scripts/rebuild.sh [--key KEY.asc] [--keep FOLDER] [--rebuilt FOLDER] DIST

First it checks DIST's SHA256SUMS (scripts/checksums.py), and with --key
its signature SHA256SUMS.asc by a key of that file alone (a release that
two keys signed, across a change of key, is good to a holder of either);
that BUILDINFO names the source archive beside it and its commit, and
with --key the source archive's own signature beside it; and
says where this machine's packages are not the versions BUILDINFO names,
since a difference is then expected. Then scripts/release.sh of the
source archive releases it again, unsigned, at BUILDINFO's time, with
none of the SIXTEEN_* inputs but those that BUILDINFO records
(scripts/facts.py), and without the targets' tests (SIXTEEN_SKIP_TESTS:
the release it rebuilds ran them, and they change no byte), into a folder of its own (--keep FOLDER keeps that
release; --rebuilt FOLDER compares with one kept before, building nothing).

Each file is "identical" when its bytes are; a signed file when they are
with the signature taken off: an .rpm by its header and payload digests,
which its signature does not change, a zip by its members, each .exe with
its Authenticode signature removed (osslsigncode), and so an MSI, or,
where its zip's program is signed, when its tables and files but the
signature are those of the MSI that this tree's scripts make of the
published zip (and so the manifests that name the MSIs' hashes, made of
the published zips and MSIs); pacman's keyring package, which only a
signed release has, when it is the one made again of the release's
public key; the SBOM when it is
the one the rebuild's scripts make of DIST's files; BUILDINFO when what
the targets made, linked and are licensed under is the same (its tools'
versions are reported). Any other difference is shown, by diffoscope
where it is installed. The status is 0 only when every file is identical.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import checksums  # noqa: E402
import facts  # noqa: E402
import release_files  # noqa: E402
import release_kinds  # noqa: E402
import stopping  # noqa: E402
from release_kinds import signatures  # noqa: E402
from buildinfo import BuildInfo, debian_version, sha256  # noqa: E402

def say(line=""):
    print(line, flush=True)


def check_signature(dist, key, tmp):
    """Whether SHA256SUMS.asc is a good signature of SHA256SUMS by KEY (an
    armored public key file, which may hold more than one key), and what
    gpgv said: good where a key of it signed, though another signature
    beside it is of a key that the user does not hold."""
    keyring = Path(tmp) / "keyring.gpg"
    home = Path(tmp) / "gnupg"
    home.mkdir(mode=0o700)
    dearmor = subprocess.run(["gpg", "--homedir", str(home), "--batch", "--yes", "--dearmor",
                              "--output", str(keyring), str(key)], capture_output=True, text=True)
    if dearmor.returncode:
        return False, dearmor.stderr.strip()
    signers, messages = checksums.signers(dist, keyring)
    return bool(signers), messages


def source_commit(archive):
    """The commit git archive wrote into a source archive's header."""
    with tarfile.open(archive) as tar:
        return tar.pax_headers.get("comment", "")


def installed(packages):
    """{package: version} of those of PACKAGES installed here."""
    if not packages:
        return {}
    out = subprocess.run(["dpkg-query", "-W", "-f=${binary:Package} ${Version} ${db:Status-Abbrev}\n",
                          *packages], capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        name, version, status = (line.split(" ", 2) + ["", ""])[:3]
        if status.startswith("ii"):
            found[name] = version
            found.setdefault(name.split(":")[0], version)
    return found


def version_differences(wanted, have):
    """Lines for each package of WANTED ({name: version}) that HAVE lacks or
    has at another version."""
    lines = []
    for name, version in sorted(wanted.items()):
        here = have.get(name) or have.get(name.split(":")[0])
        if here != version:
            lines.append(f"{name}: {version} in BUILDINFO, {here or 'not installed'} here")
    return lines


def same_debian(a, b):
    return a.split(".")[0] == b.split(".")[0]


def diffoscope(published, rebuilt, tmp):
    """diffoscope's text report, if it is installed."""
    if not shutil.which("diffoscope"):
        return "(install diffoscope for a report of the difference)"
    report = subprocess.run(["diffoscope", "--text", "-", "--no-progress", "--max-text-report-size",
                             "200000", str(published), str(rebuilt)], capture_output=True, text=True,
                            env={**os.environ, "TMPDIR": str(tmp)})
    return report.stdout.strip() or report.stderr.strip()


def compare(name, published, rebuilt, rebuild):
    """(identical, what) for one file: by its bytes, then as its kind's
    module compares it (scripts/release_kinds/), since other bytes may
    still be the same file signed, or made of signed files; a name of no
    kind is compared by its bytes alone. REBUILD is a
    release_kinds.Rebuild."""
    kind = rebuild.kind_of(name)
    if not rebuilt.exists() and not (kind and kind.signing_key and kind.behaviour.remake):
        return False, "the rebuild made no such file"
    if rebuilt.exists() and published.read_bytes() == rebuilt.read_bytes():
        return True, "identical"
    how = kind.behaviour.compare if kind else release_kinds.differs
    return how(name, published, rebuilt, rebuild)


def kind_of(name):
    """The kind of release file NAME is (scripts/release_files.py), or None."""
    found = release_files.kinds_of(name)
    return found[0] if len(found) == 1 else None


def release_again(dist, info, source, tmp):
    """Releases the source archive again into a folder under TMP."""
    with tarfile.open(source) as tar:
        if hasattr(tarfile, "data_filter"):
            tar.extractall(tmp, filter="data")
        else:
            tar.extractall(tmp)  # git archive's own output: no links out of it
    (tree,) = [p for p in Path(tmp).iterdir() if p.is_dir() and (p / "scripts/release.sh").exists()]
    # Unsigned and alone, with what the files hold as BUILDINFO records it.
    env = facts.rebuild_environment(os.environ, {key: value for key, value in info.head})
    # Files to compare, not to ship: the release rebuilt ran its tests.
    env.update(SIXTEEN_SOURCE_ARCHIVE=str(source), SOURCE_DATE_EPOCH=info.value("source date epoch"),
               SIXTEEN_SKIP_TESTS="1")
    say(f"== releasing {source.name} again in {tree}")
    done = subprocess.run(["sh", str(tree / "scripts/release.sh")], cwd=tree, env=env)
    if done.returncode:
        return None
    return tree / "dist"


def main(argv):
    parser = argparse.ArgumentParser(prog="rebuild.sh", description=__doc__.split("\n\n")[0])
    parser.add_argument("--key", type=Path, help="the release's public key, to check SHA256SUMS.asc")
    parser.add_argument("--keep", type=Path, help="keep the rebuild's release in this new folder")
    parser.add_argument("--rebuilt", type=Path, help="compare with this rebuild, made before")
    parser.add_argument("dist", type=Path)
    args = parser.parse_args(argv)
    dist = args.dist.resolve()
    stopping.handle()
    tmp = Path(tempfile.mkdtemp(prefix="rebuild-"))
    try:
        return run(args, dist, tmp)
    finally:
        with stopping.deferred():
            shutil.rmtree(tmp, ignore_errors=True)


def run(args, dist, tmp):
    say(f"== {dist}: its checksums")
    problems = checksums.problems(dist)
    for problem in problems:
        say(f"FAIL: {problem}")
    if problems:
        return 1
    say("ok: every file has the SHA-256 that SHA256SUMS gives")
    if args.key:
        good, why = check_signature(dist, args.key, tmp)
        say(f"{'ok' if good else 'FAIL'}: SHA256SUMS.asc {'is' if good else 'is not'} a good signature by {args.key}")
        if not good:
            say("  " + why.replace("\n", "\n  "))
            return 1
    elif (dist / "SHA256SUMS.asc").exists():
        say("note: SHA256SUMS.asc not checked: give the release's key with --key")
    info = BuildInfo.read(dist / "BUILDINFO")
    digest, _, name = (info.value("source") or "").partition("  ")
    source = dist / name
    if not name or not source.is_file() or sha256(source) != digest:
        say(f"FAIL: BUILDINFO's source archive {name or '(none)'} is not beside it with its SHA-256")
        return 1
    commit = source_commit(source)
    if commit != info.value("commit"):
        say(f"FAIL: {name} is of commit {commit or '(none)'}, BUILDINFO of {info.value('commit')}")
        return 1
    say(f"ok: {name} is the source of {commit}, as BUILDINFO says")
    # What a distribution checks the source archive by, a signed release's.
    signature = source.with_name(source.name + ".asc")
    if args.key and signature.exists():
        (tmp / "trust").mkdir()
        good, what = signatures.openpgp_armoured(source, signatures.Trust(args.key, None, tmp / "trust"))
        say(f"{'ok' if good else 'FAIL'}: {name}: {what}")
        if not good:
            return 1
    elif signature.exists():
        say(f"note: {signature.name} not checked: give the release's key with --key")

    # What a difference would then be expected from.
    here = debian_version()
    for section in info.sections:
        debian = info.value("debian", section) or "unknown"
        if not same_debian(debian, here):
            say(f"note: [{section}] was built on Debian {debian}: the rebuild makes it in a fresh "
                f"root of it, whose versions BUILDINFO's comparison shows after")
            continue
        wanted = info.packages(section)
        lines = version_differences(wanted, installed(sorted(wanted)))
        if debian != here:
            lines.insert(0, f"Debian {debian} in BUILDINFO, {here} here")
        if lines:
            say(f"warning: [{section}] was built with other versions than this machine's, "
                f"so its files may differ:")
            for line in lines:
                say(f"  {line}")

    rebuilt = args.rebuilt.resolve() if args.rebuilt else release_again(dist, info, source, tmp / "build")
    if rebuilt is None:
        say(f"FAIL: {name} could not be released again (its release's messages are above)")
        return 1
    if args.keep and not args.rebuilt:
        shutil.copytree(rebuilt, args.keep)
        say(f"the rebuild's release is kept in {args.keep}")

    rebuild = release_kinds.Rebuild(dist, tmp, info, source, kind_of, say)
    say(f"== {dist} against the rebuild {rebuilt}")
    different = []
    # Every file, in folders too (the manifests), but those made with the
    # signing key alone where the rebuild, unsigned, has none: the
    # repositories are summed up by folder below.
    def keyed_only(name):
        return not (rebuilt / name).exists() and getattr(kind_of(name), "signing_key", False)
    names = [n for n in release_files.files(dist) if n != "SHA256SUMS" and ("/" not in n or not keyed_only(n))]
    names += [n for n in release_files.files(rebuilt) if n != "SHA256SUMS" and not (dist / n).exists()]
    for name in names:
        published, again = dist / name, rebuilt / name
        if not published.exists():
            say(f"DIFFERENT: {name}: only the rebuild made it")
            different.append(name)
            continue
        # Made with the signing key, but of the public key alone: made again.
        if keyed_only(name) and kind_of(name).behaviour.remake is None:
            say(f"not rebuilt: {name}: made with the signing key alone")
            continue
        same, what = compare(name, published, again, rebuild)
        if same:
            say(f"identical: {name}" + ("" if what == "identical" else f": {what}"))
            continue
        different.append(name)
        say(f"DIFFERENT: {name}: {what}")
        if again.exists():
            say("  " + diffoscope(published, again, tmp).replace("\n", "\n  "))
    for folder in sorted(p.name for p in dist.iterdir() if p.is_dir()):
        inside = [f"{folder}/{path}" for path in release_files.files(dist / folder)]
        if all(keyed_only(name) for name in inside):
            named = ", ".join(sorted({kind_of(name).name for name in inside})) or "no kind of release file"
            say(f"not rebuilt: {folder}/: {named}, made with the signing key; SHA256SUMS covers their files")
    if different:
        say(f"FAIL: {len(different)} file(s) differ from the rebuild: {' '.join(different)}")
        return 1
    say("== every file is identical to the rebuild")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
