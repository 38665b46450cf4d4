#!/usr/bin/env python3
"""The targets and the facts around them, each read in this one place:
the presets CMakePresets.json defines, each configure preset's facts as
CMake resolves them (`cmake --preset PRESET -N`, run once a preset), the
project's own facts in project() of CMakeLists.txt, and which Debian
release this machine is.

    targets.py presets KIND        the presets of KIND (configure, build,
                                   test, package, workflow), one a line
    targets.py facts PRESET        its cache variables, NAME=value a line
                                   (no type), then its environment's,
                                   "env NAME=value"
    targets.py by-debian KIND      each Debian release that builds the
                                   KIND presets' release programs
                                   (SIXTEEN_RELEASE_DEBIAN), then those
                                   presets: one line a release, in the
                                   presets' order
    targets.py project FIELD       name, version, description or homepage
    targets.py this-debian [--codename]
                                   this machine's Debian release: its
                                   VERSION_ID, or its codename where it has
                                   none (testing); --codename: the codename
    targets.py check               every target has all of its presets
                                   (below); prints what it found, or each
                                   problem and status 1

Every preset is a target: every workflow preset is built and tested by
CI, every package preset is a release target, so a target that lacks one
silently drops out of them. A configure preset that is not hidden needs a
build, a test and a workflow preset of its name; a release machine's a
package preset too, and no other configure preset has one. A release
machine is a configure preset that requires its notices
(SIXTEEN_REQUIRE_NOTICES) and is no developer preset
(CMAKE_COMPILE_WARNING_AS_ERROR). Each of the other presets is for the
configure preset of its own name, and a workflow's steps all name it.
"""

import argparse
import functools
import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
KINDS = ("configure", "build", "test", "package", "workflow")
OS_RELEASE = (Path("/etc/os-release"), Path("/usr/lib/os-release"))


class Preset:
    """One configure preset's resolved facts."""

    def __init__(self, name, variables, environment):
        self.name = name
        self.variables = variables
        self.environment = environment

    def __getitem__(self, name):
        """A cache variable's value, "" where the preset sets none."""
        return self.variables.get(name, "")


def parse_preset_list(text):
    """The names `cmake --list-presets=KIND` prints."""
    return re.findall(r'^  "([^"]+)"', text, re.M)


def parse_facts(name, text):
    """The Preset that `cmake --preset NAME -N` printed."""
    sections = {"Preset CMake variables:": {}, "Preset environment variables:": {}}
    current = None
    for line in text.splitlines():
        if line in sections:
            current = sections[line]
            continue
        found = re.match(r'^  ([^\s:=]+)(?::[A-Z]+)?="(.*)"$', line)
        if found and current is not None:
            current[found[1]] = found[2]
        elif line.strip() and current is not None:
            raise ValueError(f"{name}: cannot read cmake's line {line!r}")
    return Preset(name, *sections.values())


def parse_project(text, required=("version", "description", "homepage")):
    """The name, and the version, description and home page, that project()
    states; a REQUIRED one it lacks is an error."""
    # CMake's line comments go first: one may hold a parenthesis.
    text = re.sub(r'^((?:[^"#\n]|"[^"\n]*")*)#.*$', r"\1", text, flags=re.M)
    found = re.search(r"^project\((\S+)(.*?)\)", text, re.M | re.S)
    if not found:
        raise ValueError("CMakeLists.txt: no project()")
    facts = {"name": found[1]}
    for field, key, pattern in (("version", "VERSION", r"([0-9][0-9.]*)"),
                                ("description", "DESCRIPTION", r'"([^"]*)"'),
                                ("homepage", "HOMEPAGE_URL", r'"([^"]*)"')):
        value = re.search(rf"\b{key}\s+{pattern}", found[2])
        if value:
            facts[field] = value[1]
        elif field in required:
            raise ValueError(f"CMakeLists.txt: no {key} in project()")
    return facts


def parse_os_release(text):
    """os-release's KEY=value lines, their shell quoting undone."""
    facts = {}
    for line in text.splitlines():
        found = re.match(r"^([A-Z0-9_]+)=(.*)$", line.strip())
        if found:
            words = shlex.split(found[2], comments=True)
            facts[found[1]] = words[0] if words else ""
    return facts


def group_by_debian(presets):
    """{release: [preset names]} in the presets' order, by SIXTEEN_RELEASE_DEBIAN."""
    releases = {}
    for preset in presets:
        release = preset["SIXTEEN_RELEASE_DEBIAN"]
        if not release:
            raise ValueError(f"{preset.name} names no SIXTEEN_RELEASE_DEBIAN")
        releases.setdefault(release, []).append(preset.name)
    return releases


def cmake_true(value):
    """Whether CMake's if() takes VALUE as true."""
    value = str(value).upper()
    if value in ("ON", "YES", "TRUE", "Y"):
        return True
    try:
        return float(value) != 0
    except ValueError:
        return False


def inherited(presets, name, key):
    """KEY of the preset NAME (of one kind, {name: preset}), or of the first
    preset it inherits that sets it, depth first as CMake resolves them."""
    preset = presets.get(name, {})
    if key in preset:
        return preset[key]
    parents = preset.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        value = inherited(presets, parent, key)
        if value is not None:
            return value
    return None


def problems(document, facts):
    """What CMakePresets.json's DOCUMENT lacks (see above), with FACTS
    {name: Preset} of each configure preset that is not hidden; and the
    targets and the release machines it found."""
    kinds = {kind: {p["name"]: p for p in document.get(f"{kind}Presets", [])} for kind in KINDS}
    shown = {kind: [n for n, p in kinds[kind].items() if not p.get("hidden")] for kind in KINDS}
    found, targets, releases = [], [], []
    for name in shown["configure"]:
        targets.append(name)
        needed = ["build", "test", "workflow"]
        preset = facts[name]
        if cmake_true(preset["SIXTEEN_REQUIRE_NOTICES"]) and not cmake_true(
                preset["CMAKE_COMPILE_WARNING_AS_ERROR"]):
            releases.append(name)
            needed.append("package")
        elif name in kinds["package"]:
            found.append(f"package preset {name}: its configure preset is no release machine's "
                         "(it requires no notices, or is a developer preset)")
        found += [f"configure preset {name} has no {kind} preset" for kind in needed
                  if name not in shown[kind]]
    for kind in ("build", "test", "package"):
        for name in shown[kind]:
            configure = inherited(kinds[kind], name, "configurePreset")
            if name not in shown["configure"]:
                found.append(f"{kind} preset {name}: no configure preset {name}")
            elif configure != name:
                found.append(f"{kind} preset {name} is for configure preset '{configure}'")
    for name in shown["workflow"]:
        steps = kinds["workflow"][name].get("steps", [])
        if name not in shown["configure"]:
            found.append(f"workflow preset {name}: no configure preset {name}")
            continue
        if not steps:
            found.append(f"workflow preset {name} has no steps")
            continue
        types = [step.get("type") for step in steps]
        found += [f"workflow preset {name}: its {step.get('type')} step is preset {step.get('name')}"
                  for step in steps if step.get("name") != name]
        if types[0] != "configure" or "build" not in types or "test" not in types:
            found.append(f"workflow preset {name} does not configure, build and test "
                         f"(its steps: {';'.join(map(str, types))})")
    # A file this check reads wrong finds no target, and must not pass.
    if not targets:
        found.append("no configure preset")
    if not releases:
        found.append("no release machine")
    return found, targets, releases


def _cmake(*args):
    done = subprocess.run(["cmake", *args], cwd=TOP, capture_output=True, text=True)
    if done.returncode:
        raise LookupError(done.stderr.strip() or f"cmake {' '.join(args)} failed")
    return done.stdout


@functools.lru_cache(maxsize=None)
def presets(kind):
    """The names of the presets of KIND, in CMakePresets.json's order."""
    if kind not in KINDS:
        raise ValueError(f"no kind of preset '{kind}': one of {', '.join(KINDS)}")
    names = parse_preset_list(_cmake(f"--list-presets={kind}"))
    # An empty list would make every caller do nothing and succeed.
    if not names:
        raise LookupError(f"no {kind} presets in CMakePresets.json")
    return names


@functools.lru_cache(maxsize=None)
def preset(name):
    """The configure preset NAME's facts, as CMake resolves its inheritance."""
    return parse_facts(name, _cmake("--preset", name, "-N"))


def by_debian(kind="package"):
    return group_by_debian(preset(name) for name in presets(kind))


def project(cmakelists=TOP / "CMakeLists.txt"):
    return parse_project(Path(cmakelists).read_text(encoding="utf-8"))


def os_release():
    for path in OS_RELEASE:
        if path.exists():
            return parse_os_release(path.read_text(encoding="utf-8"))
    raise LookupError("no os-release: not a Debian this can tell")


def debian_release(facts, codename=False):
    """The release os-release's FACTS name: its number, or its codename
    where it has none (testing, unstable), or with CODENAME the codename."""
    value = facts.get("VERSION_CODENAME") if codename else (
        facts.get("VERSION_ID") or facts.get("VERSION_CODENAME"))
    if not value:
        raise LookupError("os-release names no Debian release")
    return value


def this_debian(codename=False):
    return debian_release(os_release(), codename)


def check(path=TOP / "CMakePresets.json"):
    document = json.loads(Path(path).read_text(encoding="utf-8"))
    names = [p["name"] for p in document.get("configurePresets", []) if not p.get("hidden")]
    found, targets, releases = problems(document, {name: preset(name) for name in names})
    if found:
        print(f"FAIL: {path}:\n  " + "\n  ".join(found))
        return 1
    print("ok: configure, build, test and workflow presets of: " + " ".join(targets))
    print("ok: and package presets of the release machines: " + " ".join(releases))
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("presets").add_argument("kind", choices=KINDS)
    sub.add_parser("facts").add_argument("preset")
    sub.add_parser("by-debian").add_argument("kind", choices=KINDS)
    sub.add_parser("project").add_argument("field", choices=("name", "version", "description", "homepage"))
    sub.add_parser("this-debian").add_argument("--codename", action="store_true")
    sub.add_parser("check")
    args = parser.parse_args(argv)
    try:
        if args.command == "check":
            return check()
        if args.command == "presets":
            lines = presets(args.kind)
        elif args.command == "facts":
            found = preset(args.preset)
            lines = [f"{k}={v}" for k, v in found.variables.items()]
            lines += [f"env {k}={v}" for k, v in found.environment.items()]
        elif args.command == "by-debian":
            lines = [" ".join([release, *names]) for release, names in by_debian(args.kind).items()]
        elif args.command == "project":
            lines = [project()[args.field]]
        else:
            lines = [this_debian(args.codename)]
    except (LookupError, ValueError, OSError) as error:
        print(f"targets.py: {error}", file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
