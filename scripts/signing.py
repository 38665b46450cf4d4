#!/usr/bin/env python3
"""Signs a release's files with the keys that the environment names, writes
the checksums over them, and ends the gpg-agents that signing started.
The release calls these functions; the tests run them as commands:

  signing.py check             the keys given, before anything is built
  signing.py packages DIR      signs, in place, each .rpm of DIR and each
                               .exe inside each .zip of DIR, writes the
                               OpenPGP signature FILE.sig beside each
                               Arch Linux package and the armoured
                               FILE.asc beside the source archive, and
                               the public key beside them all
  signing.py installers DIR    signs, in place, each .msi of DIR (made
                               after packages, from the signed zips'
                               programs)
  (which files those are, the table of release files says:
  scripts/release_files.py)
  signing.py sums DIR          SHA256SUMS over every file of DIR
                               (scripts/checksums.py), then its detached
                               signature
  signing.py agents DIR        the gpg-agents whose home is DIR or inside
                               it, one process id a line
  signing.py end-agents DIR [PID...]
                               ends them, but for the PIDs given, and waits
                               until they are gone; status 1 if one had to
                               be killed

SIXTEEN_SIGNING_KEY: an OpenPGP key id or fingerprint, in gpg's keyring
  (GNUPGHOME honoured): signs the .rpm files, the Arch Linux packages, the
  source archive and SHA256SUMS.
SIXTEEN_CODESIGN_CERT, SIXTEEN_CODESIGN_KEY: a PEM certificate (or chain)
  and its private key: Authenticode for the Windows executables.
SIXTEEN_NEXT_SIGNING_KEY: the key that signs the releases after this one,
  in gpg's keyring too: it signs SHA256SUMS beside the release key, so
  that a release signed with it alone can check this one, and the keyring
  packages carry it (scripts/keyring_packages.py).
SIXTEEN_REQUIRE_SIGNATURE=1: a key missing is an error, not a note.

A key with a passphrase gets it from gpg-agent, as gpg always does; no
key, passphrase or file of them is printed or copied anywhere.

gpg-agents are ended by process id: gpgconf --kill finds an agent by its
socket, which lies in /run/user/UID/gnupg/ if that folder exists when the
agent starts and in its home if not; once root's runtime folder appears or
goes, gpgconf looks in the other place and misses the agent. The home the
agent was started with does not move.
"""
import os
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import checksums  # noqa: E402
import release_files  # noqa: E402
import sign_zip  # noqa: E402
import stopping  # noqa: E402
import targets  # noqa: E402

USAGE = "usage: signing.py check | packages DIR | installers DIR | sums DIR | agents DIR | end-agents DIR [PID...]"
PUBLIC_KEY = "sixteen-signing-key.asc"


class Failed(Exception):
    """Signing stops: what is wrong, in one line."""


def say(line):
    print(line, flush=True)


@dataclass(frozen=True)
class Keys:
    """The keys the environment names, each "" when not given."""
    gpg: str = ""
    next: str = ""
    cert: str = ""
    cert_key: str = ""
    required: bool = False

    @classmethod
    def of(cls, env):
        return cls(env.get("SIXTEEN_SIGNING_KEY", ""), env.get("SIXTEEN_NEXT_SIGNING_KEY", ""),
                   env.get("SIXTEEN_CODESIGN_CERT", ""), env.get("SIXTEEN_CODESIGN_KEY", ""),
                   env.get("SIXTEEN_REQUIRE_SIGNATURE") == "1")

    def openpgp(self):
        """The OpenPGP keys, the release key first."""
        return [k for k in (self.gpg, self.next) if k]


def need(program, package):
    """PROGRAM on PATH, or a failure naming Debian's PACKAGE."""
    if not shutil.which(program):
        raise Failed(f"signing needs {program} (Debian: {package})")


def has_secret_key(key):
    return subprocess.run(["gpg", "--batch", "--list-secret-keys", "--", key],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def missing(keys):
    """What a release lacks to be signed whole, in words, or ""."""
    lacks = []
    if not keys.gpg:
        lacks.append("SIXTEEN_SIGNING_KEY (an OpenPGP key)")
    if not keys.cert:
        lacks.append("SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY (a code-signing certificate and its key)")
    return " and ".join(lacks)


def check(keys, env=os.environ, has_secret_key=has_secret_key, readable=lambda f: os.access(f, os.R_OK)):
    """The note on what is left unsigned, or None; Failed where a key given
    is not usable, or one is missing that the release requires."""
    home = env.get("GNUPGHOME") or os.path.expanduser("~/.gnupg")
    if keys.gpg:
        need("gpg", "gnupg")
        if not has_secret_key(keys.gpg):
            raise Failed(f"SIXTEEN_SIGNING_KEY: gpg has no secret key '{keys.gpg}' (GNUPGHOME={home})")
    if keys.next:
        if not keys.gpg:
            raise Failed("SIXTEEN_NEXT_SIGNING_KEY follows a SIXTEEN_SIGNING_KEY: give both")
        if not has_secret_key(keys.next):
            raise Failed(f"SIXTEEN_NEXT_SIGNING_KEY: gpg has no secret key '{keys.next}' (GNUPGHOME={home})")
    if keys.cert or keys.cert_key:
        if not (keys.cert and keys.cert_key):
            raise Failed("SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY go together: give both")
        for file in (keys.cert, keys.cert_key):
            if not readable(file):
                raise Failed(f"cannot read the code-signing file {file}")
        need("osslsigncode", "osslsigncode")
    lacks = missing(keys)
    if not lacks:
        return None
    if keys.required:
        raise Failed(f"SIXTEEN_REQUIRE_SIGNATURE=1, but the environment lacks {lacks}")
    if not keys.gpg and not keys.cert:
        return "note: no signing keys given: the release is unsigned"
    if not keys.gpg:
        return "note: no SIXTEEN_SIGNING_KEY: SHA256SUMS and the .rpm files are not signed"
    return "note: no SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY: the Windows executables are not signed"


def signed_by(signer, folder):
    """The files of FOLDER that the table of release files says SIGNER signs."""
    return [Path(folder) / p for p in release_files.claimed(folder, signer=signer)]


def homepage():
    """What a signature names as the signer's page: the project's."""
    return targets.project()["homepage"]


def run(command, what, **options):
    done = subprocess.run([str(c) for c in command], **options)
    if done.returncode:
        raise Failed(f"could not sign {what} ({command[0]}: status {done.returncode})")


def sign_rpm(keys, rpm, env=os.environ):
    """An OpenPGP signature in the header of RPM. Debian's rpm macros name
    gpg2, which Debian does not ship. The agent's pinentry asks on this
    terminal, if there is one (rpmsign warns when it finds none and
    GPG_TTY is unset)."""
    need("rpmsign", "rpm")
    say(f"signing {Path(rpm).name}")
    given = dict(env)
    if "GPG_TTY" not in given:
        given["GPG_TTY"] = os.ttyname(0) if os.isatty(0) else ""
    run(["rpmsign", "--addsign", "--define", f"__gpg {shutil.which('gpg')}",
         "--define", f"_gpg_name {keys.gpg}", "--define", "_gpg_digest_algo sha256", rpm],
        Path(rpm).name, env=given, stdout=subprocess.DEVNULL)


def sign_msi(keys, msi):
    """A Windows Installer package, signed as the executables are; the
    program inside keeps its own signature."""
    msi = Path(msi)
    say(f"signing {msi.name}")
    out = msi.with_name(msi.name + ".signed")
    # No timestamp: no time server is reached from here.
    try:
        run(["osslsigncode", "sign", "-certs", keys.cert, "-key", keys.cert_key, "-h", "sha256",
             "-n", "sixteen", "-i", homepage(), "-in", msi, "-out", out], msi,
            stdout=subprocess.DEVNULL)
    except Failed:
        out.unlink(missing_ok=True)
        raise
    os.replace(out, msi)


def sign_beside(keys, path):
    """PATH.sig: the binary detached signature by the release key that
    pacman reads beside a package, as makepkg --sign makes it."""
    path = Path(path)
    say(f"signing {path.name}: {path.name}.sig")
    run(["gpg", "--batch", "--yes", "--digest-algo", "SHA256", "--local-user", keys.gpg,
         "--output", f"{path}.sig", "--detach-sign", path], path.name, stdout=subprocess.DEVNULL)


def sign_armoured(keys, path):
    """PATH.asc: the detached ASCII-armoured signature by the release key
    that uscan, %gpgverify and makepkg check a source archive by."""
    path = Path(path)
    say(f"signing {path.name}: {path.name}.asc")
    run(["gpg", "--batch", "--yes", "--armor", "--digest-algo", "SHA256", "--local-user", keys.gpg,
         "--output", f"{path}.asc", "--detach-sign", path], path.name, stdout=subprocess.DEVNULL)


def sign_besides(keys, folder, names=None):
    """Signs each file directly in FOLDER that the table says is signed
    beside it, or of those NAMES only: a repository's copies come with
    their signatures."""
    for path in signed_by("openpgp-beside", folder):
        if path.parent == Path(folder) and (names is None or path.name in names):
            sign_beside(keys, path)


def packages(keys, folder):
    """Signs each executable in each zip (the zip otherwise as it was),
    each .rpm and each Arch Linux package of FOLDER, and writes the public
    key beside them."""
    folder = Path(folder)
    if keys.cert:
        signer = sign_zip.osslsigncode(keys.cert, keys.cert_key, homepage())
        for zip_file in signed_by("authenticode-in-zip", folder):
            try:
                sign_zip.sign_zip(str(zip_file), signer)
            except subprocess.CalledProcessError as failed:
                raise Failed(f"could not sign {zip_file.name} (osslsigncode: status {failed.returncode})")
    if keys.gpg:
        sign_rpms(keys, folder)
        sign_besides(keys, folder)
        for path in signed_by("openpgp-armoured", folder):
            sign_armoured(keys, path)
        say(f"writing {PUBLIC_KEY}: the public key{', and the next one' if keys.next else ''}")
        with open(folder / PUBLIC_KEY, "wb") as f:
            run(["gpg", "--batch", "--armor", "--export-options", "export-minimal", "--export", "--",
                 *keys.openpgp()], PUBLIC_KEY, stdout=f)


def sign_rpms(keys, folder, names=None):
    """Signs each .rpm of FOLDER that the table says rpmsign signs, or of
    those NAMES only."""
    for rpm in signed_by("rpmsign", folder):
        if names is None or rpm.name in names:
            sign_rpm(keys, rpm)


def installers(keys, folder):
    if keys.cert:
        for msi in signed_by("authenticode", folder):
            sign_msi(keys, msi)


def sums(keys, folder):
    """SHA256SUMS over every file, the repositories' too, by its path from
    FOLDER, taken after signing so that it covers the signed files; then
    its signature by each OpenPGP key."""
    folder = Path(folder)
    for name in (checksums.NAME, checksums.SIGNATURE):
        (folder / name).unlink(missing_ok=True)
    checksums.write(folder)
    if keys.gpg:
        say(f"writing {checksums.SIGNATURE}: its signature{' by both keys' if keys.next else ''}")
        users = [o for k in keys.openpgp() for o in ("--local-user", k)]
        run(["gpg", "--batch", "--armor", "--digest-algo", "SHA256", *users,
             "--output", folder / checksums.SIGNATURE, "--detach-sign", folder / checksums.NAME],
            checksums.NAME)


# The gpg-agents, found by their process entries.

def agent_home(proc):
    """The home of the gpg-agent whose process entry is PROC (/proc/PID), or
    None if it is none. gpg passes --homedir but for the default home,
    which is then GNUPGHOME, or ~/.gnupg, of the agent's environment."""
    proc = Path(proc)
    try:
        if (proc / "comm").read_text().rstrip("\n") != "gpg-agent":
            return None
        arguments = (proc / "cmdline").read_bytes().decode(errors="replace").split("\0")
    except OSError:
        return None
    if "--homedir" in arguments[:-1]:
        return arguments[arguments.index("--homedir") + 1]
    try:
        environment = (proc / "environ").read_bytes().decode(errors="replace").split("\0")
    except OSError:
        environment = []
    values = {}
    for entry in environment:
        name, _, value = entry.partition("=")
        values.setdefault(name, value)
    return values.get("GNUPGHOME") or values.get("HOME", "") + "/.gnupg"


def within(path, folder):
    folder = folder[:-1] if folder.endswith("/") else folder
    return path == folder or path.startswith(folder + "/")


def agents(folder, proc="/proc"):
    """The process ids of the gpg-agents whose home is FOLDER or inside it."""
    found = []
    for entry in sorted(Path(proc).glob("[0-9]*"), key=lambda p: int(p.name) if p.name.isdigit() else -1):
        if not entry.name.isdigit():
            continue
        home = agent_home(entry)
        if home is not None and within(home, str(folder)):
            found.append(int(entry.name))
    return found


def homedirs(pid):
    """The homes named with --homedir in PID's arguments."""
    try:
        arguments = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace").split("\0")
    except OSError:
        return []
    return [arguments[i + 1] for i, a in enumerate(arguments[:-1]) if a == "--homedir"]


def end_agents(folder, keep=(), patience=30.0):
    """Ends the gpg-agents of FOLDER but for the pids in KEEP, and waits
    until they are gone; then removes the socket folders they made. False
    if one outlived SIGTERM by PATIENCE seconds and was killed."""
    keep = {int(p) for p in keep}
    pids = [p for p in agents(folder) if p not in keep]
    if not pids:
        return True
    # The homes, named with --homedir, of those whose socket is not in their
    # home: they made a socket folder /run/user/UID/gnupg/d.HASH, which goes
    # too. The default home's is the user's own folder there, which stays.
    homes = sorted({h for p in pids for h in homedirs(p) if not Path(h, "S.gpg-agent").is_socket()})
    say("ending gpg-agent" + "".join(f" {p}" for p in pids))
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    # An agent ends at once on SIGTERM when no client is connected. Gone
    # once it has no process entry, or only a zombie's that its parent
    # (init, for a daemon) has yet to reap.
    ended = True
    deadline = time.monotonic() + patience
    for pid in pids:
        while stopping.running(pid):
            if time.monotonic() >= deadline:
                print(f"gpg-agent {pid} outlived SIGTERM by {patience:g} s: killing it", file=sys.stderr)
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
                ended = False
                break
            time.sleep(0.1)
    for home in homes:
        subprocess.run(["gpgconf", "--homedir", home, "--remove-socketdir"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return ended


def main(argv, env=os.environ):
    command, args = (argv[0], argv[1:]) if argv else (None, [])
    if command == "agents" and len(args) == 1:
        for pid in agents(args[0]):
            print(pid)
        return 0
    if command == "end-agents" and args and all(a.isdigit() for a in args[1:]):
        return 0 if end_agents(args[0], args[1:]) else 1
    steps = {"packages": packages, "installers": installers, "sums": sums}
    if not ((command == "check" and not args)
            or (command in steps and len(args) == 1 and os.path.isdir(args[0]))):
        print(USAGE, file=sys.stderr)
        return 2
    stopping.handle()
    keys = Keys.of(env)
    try:
        note = check(keys, env)
        if command == "check":
            if note:
                say(note)
        else:
            steps[command](keys, args[0])
    except Failed as failed:
        print(f"signing.py: {failed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
