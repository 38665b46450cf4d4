#!/usr/bin/env python3
"""Checks a release's winget and scoop manifests against its files.

    windows-manifests.py check DIST        the manifests in DIST (a release's dist/)
    windows-manifests.py build CPACK BUILD_DIR
                                           packs this build's zip, makes its MSI and
                                           the manifests as the release does, and
                                           checks them

Each hash must be that of the file the URL names, in DIST; each ProductCode
and UpgradeCode those the MSI holds; each manifest must have the fields its
documented schema requires (winget's 1.12.0 multi-file schemas, scoop's
app manifest), with their documented forms. The build check also adds a
byte to the zip, which must fail it.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

try:
    import yaml
except ImportError:
    sys.exit("FAIL: the manifests' check needs python3's yaml module (Debian: python3-yaml); "
             "scripts/install-deps.sh installs it")

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "scripts")

# What winget's 1.12.0 schemas require, file by file, and of each installer:
# a manifest of another schema version needs this table checked again.
WINGET_SCHEMA = "1.12.0"
WINGET_REQUIRED = {
    "version": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"],
    "installer": ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"],
    "defaultLocale": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                      "License", "ShortDescription", "ManifestType", "ManifestVersion"],
}
WINGET_INSTALLER_REQUIRED = ["Architecture", "InstallerUrl", "InstallerSha256"]
WINGET_PATTERNS = {
    "PackageIdentifier": r"[^.\s\\/:*?\"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?\"<>|\x01-\x1f]{1,32}){1,7}",
    "PackageVersion": r"[^\\/:*?\"<>|\x01-\x1f]+",
    "ManifestVersion": r"[0-9]+\.[0-9]+\.[0-9]+",
    "InstallerSha256": r"[A-Fa-f0-9]{64}",
    "InstallerUrl": r"[Hh][Tt][Tt][Pp][Ss]?://.+",
    "PackageLocale": r"([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*",
}
WINGET_ENUMS = {
    "Architecture": {"x86", "x64", "arm", "arm64", "neutral"},
    "Scope": {"user", "machine"},
    "InstallerType": {"msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn", "pwa",
                      "portable", "font"},
}
# Scoop: the schema requires version and allows no other top-level keys
# than its own; its documentation requires description, homepage and
# license of every manifest.
SCOOP_REQUIRED = ["version", "description", "homepage", "license"]
SCOOP_KEYS = {"##", "_comment", "architecture", "autoupdate", "bin", "persist", "checkver", "cookie", "depends",
              "description", "env_add_path", "env_set", "extract_dir", "extract_to", "hash", "homepage",
              "innosetup", "installer", "license", "msi", "notes", "post_install", "pre_install", "psmodule",
              "shortcuts", "suggest", "uninstaller", "url", "version"}
SCOOP_ARCHITECTURES = {"32bit": "x86", "64bit": "x64"}

failures = 0


def expect(condition, what, detail=""):
    global failures
    if condition:
        print(f"ok: {what}")
    else:
        failures += 1
        print(f"FAIL: {what}")
        for line in str(detail).splitlines():
            print(f"  {line}")
    return condition


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def msi_property(path, name):
    out = subprocess.run(["msiinfo", "export", path, "Property"], check=True, capture_output=True, text=True).stdout
    for row in out.splitlines()[3:]:
        key, _, value = row.partition("\t")
        if key == name:
            return value
    return None


def local(dist, url, base, version):
    """The file of DIST that URL names: the release's folder under the base
    URL that dist/ is published at (scripts/facts.py), then the file's name."""
    import facts as release_facts
    folder = release_facts.release_url(base, version, "")
    if not url.startswith(folder):
        return None
    path = os.path.join(dist, url[len(folder):])
    return path if os.path.isfile(path) else None


def check_winget(dist, homepage, version, base):
    folder = os.path.join(dist, "winget")
    docs = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            doc = yaml.safe_load(f)
        docs[doc.get("ManifestType")] = (name, doc)
    expect(sorted(docs) == sorted(WINGET_REQUIRED), f"winget: one file of each kind: {sorted(docs)}")
    for kind, (name, doc) in docs.items():
        for field in WINGET_REQUIRED.get(kind, []):
            expect(doc.get(field) not in (None, "", []), f"winget {name}: has {field}")
        for field, pattern in WINGET_PATTERNS.items():
            if field in doc:
                expect(re.fullmatch(pattern, str(doc[field])), f"winget {name}: {field} is of its form: {doc[field]}")
        expect(doc.get("PackageVersion") == version, f"winget {name}: PackageVersion {version}")
        expect(name == f"{doc.get('PackageIdentifier')}." + {"version": "yaml", "installer": "installer.yaml",
                                                             "defaultLocale": f"locale.{doc.get('PackageLocale')}.yaml"}[kind],
               f"winget {name}: named for its identifier and kind")
    ids = {doc.get("PackageIdentifier") for _, doc in docs.values()}
    manifest_versions = {doc.get("ManifestVersion") for _, doc in docs.values()}
    expect(len(ids) == 1 and manifest_versions == {WINGET_SCHEMA},
           f"winget: one identifier {ids} and schema {manifest_versions}, the one whose fields this checks")
    if "version" in docs and "defaultLocale" in docs:
        expect(docs["version"][1]["DefaultLocale"] == docs["defaultLocale"][1]["PackageLocale"],
               "winget: the default locale is the defaultLocale file's")
    if "installer" not in docs:
        return
    installer = docs["installer"][1]
    seen = set()
    for i, entry in enumerate(installer.get("Installers") or []):
        what = f"winget installer {i} ({entry.get('Architecture')}, {entry.get('Scope')})"
        for field in WINGET_INSTALLER_REQUIRED:
            expect(entry.get(field), f"{what}: has {field}")
        for field, values in WINGET_ENUMS.items():
            value = entry.get(field, installer.get(field))
            if field == "InstallerType" or value is not None:
                expect(value in values, f"{what}: {field} is one of winget's: {value}")
        for field, pattern in WINGET_PATTERNS.items():
            if field in entry:
                expect(re.fullmatch(pattern, str(entry[field])), f"{what}: {field} is of its form")
        seen.add((entry.get("Architecture"), entry.get("Scope")))
        path = local(dist, str(entry.get("InstallerUrl")), base, version)
        if not expect(path and path.endswith(f"-windows-{entry.get('Architecture')}.msi"),
                      f"{what}: the URL names the release's MSI of its machine: {entry.get('InstallerUrl')}"):
            continue
        expect(str(entry.get("InstallerSha256")).lower() == sha256(path), f"{what}: the SHA-256 is the MSI's")
        product, upgrade = msi_property(path, "ProductCode"), msi_property(path, "UpgradeCode")
        expect(entry.get("ProductCode") == product, f"{what}: the ProductCode is the MSI's {product}")
        arp = entry.get("AppsAndFeaturesEntries") or [{}]
        expect(arp[0].get("ProductCode") == product and arp[0].get("UpgradeCode") == upgrade,
               f"{what}: the Apps and Features entry has the MSI's product and upgrade codes {upgrade}")
        expect(arp[0].get("DisplayVersion") == msi_property(path, "ProductVersion"),
               f"{what}: the Apps and Features entry shows the MSI's version")
        switches = (entry.get("InstallerSwitches") or {}).get("Custom", "")
        expect(("ALLUSERS=1" in switches) == (entry.get("Scope") == "machine"),
               f"{what}: ALLUSERS=1 exactly for the machine scope: '{switches}'")
        # The package's folder is INSTALLDIR; winget puts --location in for
        # <INSTALLPATH>, in quotes for a folder with a space.
        location = (entry.get("InstallerSwitches") or {}).get("InstallLocation")
        expect(location == 'INSTALLDIR="<INSTALLPATH>"',
               f"{what}: winget's --location goes to INSTALLDIR: '{location}'")
    machines = {a for a, _ in seen}
    expect(seen == {(m, s) for m in machines for s in ("user", "machine")} and machines,
           f"winget: each machine per user and per machine: {sorted(seen)}")
    return machines


def check_scoop(dist, homepage, version, base):
    with open(os.path.join(dist, "scoop", "sixteen.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    for field in SCOOP_REQUIRED:
        expect(manifest.get(field), f"scoop: has {field}")
    expect(set(manifest) <= SCOOP_KEYS, f"scoop: only the schema's keys: {sorted(set(manifest) - SCOOP_KEYS)}")
    expect(manifest.get("version") == version and re.fullmatch(r"[\w\-.+]+", version), f"scoop: version {version}")
    expect(manifest.get("homepage") == homepage, "scoop: the home page is the project's")
    machines = set()
    for arch, entry in (manifest.get("architecture") or {}).items():
        what = f"scoop {arch}"
        if not expect(arch in SCOOP_ARCHITECTURES, f"{what}: an architecture scoop knows"):
            continue
        machines.add(SCOOP_ARCHITECTURES[arch])
        path = local(dist, str(entry.get("url")), base, version)
        if not expect(path and path.endswith(f"-windows-{SCOOP_ARCHITECTURES[arch]}.zip"),
                      f"{what}: the URL names the release's zip of its machine: {entry.get('url')}"):
            continue
        expect(re.fullmatch(r"[a-fA-F0-9]{64}", str(entry.get("hash"))) and entry["hash"].lower() == sha256(path),
               f"{what}: the hash is the zip's SHA-256")
        bin_path = f"{entry.get('extract_dir', '')}/{manifest.get('bin', '')}".replace("\\", "/").lstrip("/")
        with zipfile.ZipFile(path) as z:
            expect(bin_path in z.namelist(), f"{what}: bin is the zip's program: {bin_path}", z.namelist())
        # What scoop's autoupdate makes of the next version is this
        # version's entry, its URL and folder, the hash read from the
        # SHA256SUMS beside the zip.
        update = ((manifest.get("autoupdate") or {}).get("architecture") or {}).get(arch) or {}
        expect({k: str(v).replace("$version", version) for k, v in update.items() if k != "hash"}
               == {"url": entry.get("url"), "extract_dir": entry.get("extract_dir")},
               f"{what}: autoupdate, at this version, names this zip and folder", update)
        expect(update.get("hash") == {"url": "$baseurl/SHA256SUMS"},
               f"{what}: autoupdate's hash is the SHA256SUMS beside the zip's URL ($baseurl)", update.get("hash"))
    checkver = manifest.get("checkver") or {}
    expect(checkver == {"url": base + "scoop/sixteen.json", "jsonpath": "$.version"},
           "scoop: checkver reads the version of the newest manifest, at the top of the publishing URL",
           checkver)
    return machines


def check(dist):
    sys.path.insert(0, SCRIPTS)
    import windows_installer
    import facts as release_facts
    facts = windows_installer.project_facts()
    base = release_facts.publishing_base(homepage=facts["homepage"])
    winget_machines = check_winget(dist, facts["homepage"], facts["version"], base)
    scoop_machines = check_scoop(dist, facts["homepage"], facts["version"], base)
    zips = {re.search(r"-windows-(\w+)\.zip$", f).group(1) for f in os.listdir(dist)
            if re.fullmatch(rf"sixteen-{re.escape(facts['version'])}-windows-\w+\.zip", f)}
    expect(winget_machines == zips and scoop_machines == zips,
           f"every Windows machine of the release in both: zips {sorted(zips)}, winget {sorted(winget_machines or [])}, "
           f"scoop {sorted(scoop_machines)}")


def build(cpack, build_dir):
    sys.path.insert(0, SCRIPTS)
    import stopping
    stopping.handle()
    tmp = tempfile.mkdtemp()
    try:
        dist = os.path.join(tmp, "dist")
        r = subprocess.run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-G", "ZIP", "-B", dist],
                           capture_output=True, text=True)
        if r.returncode:
            expect(False, "cpack packs the zip", r.stdout + r.stderr)
            return
        shutil.rmtree(os.path.join(dist, "_CPack_Packages"), ignore_errors=True)
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", TMPDIR=tmp)
        zips = [os.path.join(dist, f) for f in os.listdir(dist) if f.endswith(".zip")]
        subprocess.run([sys.executable, os.path.join(SCRIPTS, "windows_installer.py"), *zips], check=True, env=env)
        subprocess.run([sys.executable, os.path.join(SCRIPTS, "windows_manifests.py"), dist], check=True, env=env)
        check(dist)
        # A manifest whose file changed after it no longer passes.
        with open(zips[0], "ab") as f:
            f.write(b"\0")
        global failures
        before = failures
        print("with a byte added to the zip:")
        check(dist)
        changed = failures - before
        failures = before
        expect(changed > 0, f"a changed zip fails the check ({changed} failures)")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        check(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "build":
        build(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
