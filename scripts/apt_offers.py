#!/usr/bin/env python3
"""What this machine's apt sources offer, read without changing the
machine: in an apt state of the script's own (APT_CONFIG), with its own
lists, cache and architectures, made from apt's configuration as it is
(`apt-config dump`). Packages of another machine (musl-dev:riscv64) are
looked up with that machine's architecture added to that state alone:
dpkg's architectures stay as they are. Two apt calls, whatever the
number of packages: `apt-get update` and one `apt-cache policy`.

    apt_offers.py lacking PACKAGE...   those of the PACKAGEs (NAME or
                                       NAME:ARCH) that no source offers,
                                       one a line; apt's lines go to
                                       standard error

Fails with apt's status where apt-get update or apt-cache fails, a
source it could not read among the causes (--error-on=any).
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

# apt's messages, whose words are read here, in the C locale's words.
C_LOCALE = {"LC_ALL": "C.UTF-8", "LANGUAGE": ""}

LINE = re.compile(r'(?P<key>[^\s"]+) "(?P<value>.*)";')
# Keys of the machine's own state, or of the run that dumped them, which
# the private state sets itself or must not have.
OWN = ("dir::state", "dir::cache", "dir::log", "dir::etc::main", "dir::etc::parts",
       "apt::architectures", "binary", "commandline")
# Commands apt runs around an update or dpkg (PackageKit's, AppStream's):
# run from the private state, they would act on the machine.
HOOK = re.compile(r"(^|::)(pre-invoke|post-invoke|post-invoke-success|pre-install-pkgs)(::|$)",
                  re.IGNORECASE)


def parse_dump(text):
    """The (key, value) pairs of `apt-config dump`'s TEXT, in its order."""
    pairs = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        found = LINE.fullmatch(line)
        if not found:
            raise LookupError(f"apt-config dump's line {number} is not KEY \"VALUE\";: {line!r}")
        pairs.append((found["key"], found["value"]))
    return pairs


def kept(key):
    """Whether the private state takes KEY from the machine's configuration."""
    lower = key.lower()
    if any(lower == own or lower.startswith(own + "::") for own in OWN):
        return False
    return not HOOK.search(lower)


def config(pairs, root, architectures, status):
    """The text of the private state's APT_CONFIG, in ROOT: the machine's
    configuration PAIRS less its state and hooks, ARCHITECTURES (the
    native one first), and the machine's dpkg STATUS file, which apt
    reads and never writes here."""
    lines = []
    for key, value in pairs:
        if not kept(key):
            continue
        # apt's files have no way to write a quote inside a value.
        if '"' in value:
            raise LookupError(f"apt's {key} holds a quote, which no apt.conf can say: {value}")
        lines.append(f'{key} "{value}";')
    own = {
        "Dir::State": f"{root}/state",
        "Dir::State::lists": f"{root}/lists",
        "Dir::State::status": status,
        "Dir::Cache": f"{root}/cache",
        "Dir::Log": f"{root}/log",
        # Nothing read after this file: apt reads these after APT_CONFIG.
        "Dir::Etc::main": "/dev/null",
        "Dir::Etc::parts": f"{root}/apt.conf.d",
    }
    lines += [f'{key} "{value}";' for key, value in own.items()]
    lines += [f'APT::Architectures:: "{arch}";' for arch in architectures]
    return "\n".join(lines) + "\n"


def value(pairs, key):
    """The last value of KEY (apt's keys are of any case), or None."""
    found = [v for k, v in pairs if k.lower() == key.lower()]
    return found[-1] if found else None


def architectures(native, packages):
    """NATIVE, then the other machines of PACKAGES (NAME:ARCH), each once."""
    foreign = sorted({p.split(":", 1)[1] for p in packages if ":" in p} - {native})
    return [native, *foreign]


def candidates(policy):
    """Each package of `apt-cache policy`'s text POLICY and its candidate
    version, or None where it has none; as apt names them: NAME for the
    native machine's, NAME:ARCH for another's."""
    found = {}
    name = None
    for line in policy.splitlines():
        if line and not line[0].isspace() and line.endswith(":"):
            name = line[:-1]
            found.setdefault(name, None)
        elif name and line.strip().startswith("Candidate:"):
            version = line.split(":", 1)[1].strip()
            found[name] = None if version in ("", "(none)") else version
    return found


def lacking(packages, policy, native):
    """Those of PACKAGES, in their order, that POLICY gives no candidate."""
    offered = candidates(policy)
    suffix = f":{native}"
    return [p for p in packages
            if offered.get(p[:-len(suffix)] if p.endswith(suffix) else p) is None]


def seed(lists, into, archs):
    """The machine's lists LISTS copied INTO the private state's, those of
    the other architectures left out: apt then fetches only what changed
    since (its If-Modified-Since is the copies' times), and never writes
    the machine's. A list being replaced as it is copied is one apt
    finds not to match its Release, and fetches again."""
    other = re.compile(r"_binary-(?P<arch>[^_]+)_")
    for path in sorted(Path(lists).glob("*")):
        found = other.search(path.name)
        if path.name == "lock" or not path.is_file() or (found and found["arch"] not in archs):
            continue
        try:
            shutil.copy2(path, into / path.name)
        except FileNotFoundError:
            pass  # replaced by another apt meanwhile: fetched anew


def apt(command, config_file, **options):
    return subprocess.run(command, env={**os.environ, **C_LOCALE, "APT_CONFIG": str(config_file)},
                          text=True, **options)


def machine():
    """The machine's apt configuration as pairs, its lists folder and dpkg status file."""
    pairs = parse_dump(subprocess.run(["apt-config", "dump"], check=True, text=True,
                                      capture_output=True).stdout)
    shell = subprocess.run(["apt-config", "shell", "lists", "Dir::State::lists/d",
                            "status", "Dir::State::status/f"],
                           check=True, text=True, capture_output=True).stdout
    places = {}
    for line in shell.splitlines():
        name, _, quoted = line.partition("=")
        places[name] = shlex.split(quoted)[0]
    return pairs, places["lists"], places["status"]


def lacking_here(packages):
    """Those of PACKAGES that this machine's apt sources do not offer."""
    pairs, lists, status = machine()
    native = value(pairs, "APT::Architecture")
    if not native:
        raise LookupError("apt's configuration names no APT::Architecture")
    archs = architectures(native, packages)
    root = Path(tempfile.mkdtemp(prefix="apt-offers."))
    try:
        # apt's downloads run as its sandbox user, who must reach the lists.
        root.chmod(0o755)
        for folder in ("lists/partial", "cache/archives/partial", "state", "log", "apt.conf.d"):
            (root / folder).mkdir(parents=True)
        seed(lists, root / "lists", archs)
        config_file = root / "apt.conf"
        config_file.write_text(config(pairs, root, archs, status))
        print(f"apt_offers.py: reading apt's sources for {' '.join(archs)} into a state of its own",
              file=sys.stderr, flush=True)
        update = apt(["apt-get", "update", "-q", "--error-on=any"], config_file,
                     stdout=sys.stderr.fileno())
        if update.returncode:
            return update.returncode, None
        policy = apt(["apt-cache", "policy", *packages], config_file, capture_output=True)
        if policy.returncode:
            sys.stderr.write(policy.stderr)
            return policy.returncode, None
        return 0, lacking(packages, policy.stdout, native)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main(argv):
    if len(argv) < 1 or argv[0] != "lacking":
        print("usage: apt_offers.py lacking PACKAGE...", file=sys.stderr)
        return 2
    # Stopped, it still removes its state.
    for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(stop, lambda number, _: sys.exit(128 + number))
    packages = list(dict.fromkeys(argv[1:]))
    if not packages:
        return 0
    try:
        status, missing = lacking_here(packages)
    except (LookupError, OSError, subprocess.CalledProcessError) as error:
        print(f"apt_offers.py: {error}", file=sys.stderr)
        return 1
    if missing:
        print("\n".join(missing))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
