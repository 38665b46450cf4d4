#!/usr/bin/env python3
"""Writes the winget and scoop manifests of a release's Windows files.

    windows_manifests.py DIST

DIST/winget/: a winget multi-file manifest (version, installer and
defaultLocale files), the MSI of each machine with its SHA-256, product
and upgrade codes (read from the package itself), per user and, with
ALLUSERS=1, per machine, and the switch that hands winget's --location to
the package's INSTALLDIR. DIST/scoop/sixteen.json: each machine's zip with
its hash, the program on scoop's PATH (bin) and the licence. Every URL of
a file is the release's folder under the base URL that dist/ is published
at (scripts/facts.py), as sixteen.sources' is.
"""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import facts as release_facts  # noqa: E402
import windows_installer  # noqa: E402
from buildinfo import sha256  # noqa: E402

PACKAGE_IDENTIFIER = "sixteen.sixteen"
# The newest schema winget documents for its multi-file manifests.
MANIFEST_VERSION = "1.12.0"
LOCALE = "en-US"
# winget's and scoop's names for the machines.
SCOOP_ARCHITECTURES = {"x64": "64bit", "x86": "32bit"}
MACHINES = ("x64", "x86")
# winget's --location, into the folder the package installs to: winget's
# own default for an MSI is TARGETDIR=, which this package does not use.
INSTALL_LOCATION = 'INSTALLDIR="<INSTALLPATH>"'


def msi_properties(path):
    """The Property table of a package, as msiinfo exports it."""
    out = subprocess.run(["msiinfo", "export", path, "Property"], check=True,
                         capture_output=True, text=True).stdout
    rows = out.splitlines()[3:]
    return dict(row.split("\t", 1) for row in rows if "\t" in row)


def yaml_scalar(value):
    # JSON's quoted strings are YAML's double-quoted scalars.
    if isinstance(value, bool):
        return "true" if value else "false"
    return json.dumps(value) if isinstance(value, str) else str(value)


def yaml(value, indent=0):
    """Block YAML of mappings, lists and scalars, keys in the order given."""
    pad = " " * indent
    lines = []
    if isinstance(value, dict):
        for key, item in value.items():
            if isinstance(item, (dict, list)):
                lines.append(f"{pad}{key}:")
                lines.append(yaml(item, indent + 2))
            else:
                lines.append(f"{pad}{key}: {yaml_scalar(item)}")
    else:
        for item in value:
            if isinstance(item, dict):
                inner = yaml(item, indent + 2).splitlines()
                lines.append(f"{pad}- {inner[0].lstrip()}")
                lines += inner[1:]
            else:
                lines.append(f"{pad}- {yaml_scalar(item)}")
    return "\n".join(lines)


def document(kind, body):
    header = f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.{MANIFEST_VERSION}.schema.json\n"
    return header + yaml(body) + "\n"


def release_url(facts, version, name):
    """Where a file of the release is published: its own folder under the base URL."""
    return release_facts.release_url(facts["publishing"], version, name)


def winget(facts, version, msis):
    """The three files, by name: MSIS maps a machine to (name, sha256, properties)."""
    common = {"PackageIdentifier": PACKAGE_IDENTIFIER, "PackageVersion": version}
    installers = []
    for machine in MACHINES:
        if machine not in msis:
            continue
        name, digest, properties = msis[machine]
        for scope in ("user", "machine"):
            installer = {
                "Architecture": machine,
                "Scope": scope,
                "InstallerUrl": release_url(facts, version, name),
                "InstallerSha256": digest.upper(),
                "ProductCode": properties["ProductCode"],
                "AppsAndFeaturesEntries": [{
                    "DisplayName": properties["ProductName"],
                    "Publisher": properties["Manufacturer"],
                    "DisplayVersion": properties["ProductVersion"],
                    "ProductCode": properties["ProductCode"],
                    "UpgradeCode": properties["UpgradeCode"],
                }],
            }
            installer["InstallerSwitches"] = {"InstallLocation": INSTALL_LOCATION}
            if scope == "machine":
                installer["InstallerSwitches"]["Custom"] = "ALLUSERS=1"
                installer["ElevationRequirement"] = "elevationRequired"
            installers.append(installer)
    installer = dict(common)
    installer.update({
        "InstallerType": "msi",
        "UpgradeBehavior": "install",
        "Commands": ["sixteen"],
        "Installers": installers,
        "ManifestType": "installer",
        "ManifestVersion": MANIFEST_VERSION,
    })
    locale = dict(common)
    locale.update({
        "PackageLocale": LOCALE,
        "Publisher": facts["publisher"],
        "PackageName": "sixteen",
        "PackageUrl": facts["homepage"],
        "License": " AND ".join(facts["licences"]),
        "ShortDescription": facts["description"],
        "Moniker": "sixteen",
        "ManifestType": "defaultLocale",
        "ManifestVersion": MANIFEST_VERSION,
    })
    version_file = dict(common)
    version_file.update({
        "DefaultLocale": LOCALE,
        "ManifestType": "version",
        "ManifestVersion": MANIFEST_VERSION,
    })
    return {
        f"{PACKAGE_IDENTIFIER}.yaml": document("version", version_file),
        f"{PACKAGE_IDENTIFIER}.installer.yaml": document("installer", installer),
        f"{PACKAGE_IDENTIFIER}.locale.{LOCALE}.yaml": document("defaultLocale", locale),
    }


def scoop(facts, version, zips):
    """The manifest: ZIPS maps a machine to (name, sha256)."""
    architecture = {}
    for machine in MACHINES:
        if machine in zips:
            name, digest = zips[machine]
            architecture[SCOOP_ARCHITECTURES[machine]] = {
                "url": release_url(facts, version, name),
                "hash": digest,
                "extract_dir": name[:-len(".zip")],
            }
    # The next version's: scoop's checkver reads the newest release's
    # manifest, published at the top; autoupdate takes each zip from its
    # release's folder and its hash from the SHA256SUMS beside it.
    updated = {}
    for arch, entry in architecture.items():
        name = entry["url"].rsplit("/", 1)[1].replace(version, "$version")
        updated[arch] = {"url": release_url(facts, "$version", name),
                         "hash": {"url": "$baseurl/SHA256SUMS"},
                         "extract_dir": entry["extract_dir"].replace(version, "$version")}
    manifest = {
        "version": version,
        "description": facts["description"],
        "homepage": facts["homepage"],
        # Scoop's "and": a comma.
        "license": ",".join(facts["licences"]),
        "architecture": architecture,
        "bin": "bin\\sixteen.exe",
        "checkver": {"url": facts["publishing"] + "scoop/sixteen.json", "jsonpath": "$.version"},
        "autoupdate": {"architecture": updated},
    }
    return json.dumps(manifest, indent=4) + "\n"


def write(dist, base=None):
    """The manifests of DIST's files, published under BASE (default: the
    base URL of this environment, scripts/facts.py)."""
    facts = windows_installer.project_facts()
    facts["publishing"] = base or release_facts.publishing_base(homepage=facts["homepage"])
    version = facts["version"]
    zips, msis = {}, {}
    for machine in MACHINES:
        base = f"sixteen-{version}-windows-{machine}"
        zip_path = os.path.join(dist, base + ".zip")
        msi_path = os.path.join(dist, base + ".msi")
        if os.path.exists(zip_path):
            zips[machine] = (base + ".zip", sha256(zip_path))
        if os.path.exists(msi_path):
            msis[machine] = (base + ".msi", sha256(msi_path), msi_properties(msi_path))
    if not zips or set(zips) != set(msis):
        sys.exit(f"windows_manifests.py: {dist} must hold each machine's zip and MSI: zips {sorted(zips)}, MSIs {sorted(msis)}")
    # The licences of the code in the programs, as their packages state them.
    licences = {tuple(windows_installer.licences_of_zip(os.path.join(dist, z[0]))) for z in zips.values()}
    if len(licences) != 1:
        sys.exit(f"windows_manifests.py: the zips' programs differ in their licences: {sorted(licences)}")
    facts["licences"] = list(licences.pop())
    os.makedirs(os.path.join(dist, "winget"), exist_ok=True)
    for name, text in winget(facts, version, msis).items():
        print(f"writing winget/{name}")
        with open(os.path.join(dist, "winget", name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    os.makedirs(os.path.join(dist, "scoop"), exist_ok=True)
    print("writing scoop/sixteen.json")
    with open(os.path.join(dist, "scoop", "sixteen.json"), "w", encoding="utf-8", newline="\n") as f:
        f.write(scoop(facts, version, zips))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dist")
    write(parser.parse_args(argv).dist)


if __name__ == "__main__":
    main()
