#!/usr/bin/env python3
"""Makes the Windows Installer package of a Windows zip of a release.

    windows_installer.py ZIP [ZIP...]     DIST/sixteen-V-windows-M.msi beside each
    windows_installer.py -o OUT.msi ZIP   one package, named OUT.msi

The version is the zip's; the packaging revision is the environment's
SIXTEEN_PACKAGE_REVISION (default 1), which a packaging-only fix raises:
the same ProductVersion, a product of its own that replaces the one
installed (docs/design.md, Versions).

The program, LICENSE.txt and THIRD-PARTY-NOTICES.txt are taken from the
zip as they lie in it (signed, if the release signed them), so the package
holds the zip's program byte for byte. packaging/sixteen.wxs is the
package; wixl builds it, then msibuild adds what wixl 0.101 cannot say:
the Environment table that puts the folder on PATH, the conditions that
pick the user's or the system's PATH, the places of the custom actions
that choose the folder, and the program's version and language, read
from its version resource. The icon of Add/Remove Programs is drawn
here. Last, the summary information gets its package code and times
from here, not from wixl's random code and clock, so the same zip and
SOURCE_DATE_EPOCH give the same bytes.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid
import zipfile
import zlib

# The modules beside it, leaving no compiled copy in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stopping  # noqa: E402
import targets  # noqa: E402
import versions  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATE = os.path.join(TOP, "packaging", "sixteen.wxs")

# Fixed for ever, one a machine: Windows Installer finds the older
# versions to replace by it.
UPGRADE_CODES = {
    "x86": "{6E1D1F5B-9E61-4C48-A3B5-0E55B2E7A2C1}",
    "x64": "{B7C54D6A-2F0B-4C62-9B1E-3A8C7F4D5E90}",
}
# The namespace of the codes derived by name (uuid5) from a version and
# a machine.
NAMESPACE = uuid.UUID("0b6f1c3e-58a4-4d1f-9e27-6a1d4c8b9f30")
# wixl's machine names, the Program Files folder of each, and whether its
# components are 64-bit ones (their files and registry values in the
# 64-bit views).
MACHINES = {
    "x86": ("x86", "ProgramFilesFolder", "no"),
    "x64": ("x64", "ProgramFiles64Folder", "yes"),
}
# What the package holds, by its name in the zip under its one folder.
MEMBERS = {
    "bin/sixteen.exe": "sixteen.exe",
    "LICENSE.txt": "LICENSE.txt",
    "THIRD-PARTY-NOTICES.txt": "THIRD-PARTY-NOTICES.txt",
}
# packaging/sixteen.wxs's components, each with a code of its own a machine.
COMPONENTS = ("Program", "Licences", "UserPath", "SystemPath")
ZIP_NAME = re.compile(r"^sixteen-(?P<version>[0-9][0-9.]*)-windows-(?P<machine>x86|x64)\.zip$")


def product_name(machine):
    """The name in Add/Remove Programs: the machine in parentheses, as
    Windows vendors tell their two packages apart."""
    return f"sixteen ({machine})"


def registry_key(machine):
    """Where the components' key paths lie under HKMU: a key a machine, as
    the user's hive is one for both."""
    return f"Software\\sixteen\\{machine}"


def releases_page(facts):
    """Add/Remove Programs' update link: the releases' folder under the home page."""
    return f"{facts['homepage']}releases/"


def braced(code):
    return "{" + str(code).upper() + "}"


def revised(name, revision):
    """NAME of a code, with the packaging revision where it is above 1: a
    release at revision 1 keeps the codes (and the bytes) it always had."""
    return name if revision == versions.DEFAULT_REVISION else f"{name} revision {revision}"


def product_code(version, machine, revision=versions.DEFAULT_REVISION):
    """The product: one a version, packaging revision and machine, so a
    major upgrade each release and each packaging-only fix."""
    return braced(uuid.uuid5(NAMESPACE, revised(f"sixteen product {version} {machine}", revision)))


def component_code(name, machine):
    """A component's code, the same in every version (the component rules)."""
    return braced(uuid.uuid5(NAMESPACE, f"sixteen component {name} {machine}"))


def package_code(version, machine, epoch, contents, revision=versions.DEFAULT_REVISION):
    """The package: changes with anything that changes its bytes."""
    digest = hashlib.sha256()
    for name in sorted(contents):
        digest.update(name.encode() + b"\0" + hashlib.sha256(contents[name]).digest())
    return braced(uuid.uuid5(NAMESPACE, revised(f"sixteen package {version} {machine} {epoch} {digest.hexdigest()}",
                                                revision)))


def msi_version(version):
    """ProductVersion: the version's three numbers, at most 255.255.65535."""
    return versions.forms(version)["msi product version"]


def project_facts(top=TOP):
    """The version, description and home page in project(), and LICENSE's
    copyright line and the holder it names."""
    project = targets.project(os.path.join(top, "CMakeLists.txt"))
    facts = {key: project[key] for key in ("version", "description", "homepage")}
    with open(os.path.join(top, "LICENSE"), encoding="utf-8") as f:
        line = re.search(r"^Copyright \(c\) (?:[0-9, -]+ )?(.+)$", f.read(), re.M)
    facts["copyright"], facts["publisher"] = line.group(0), line.group(1)
    return facts


def spdx_of_notices(notices):
    """The licences, in SPDX's names, of the project and of the notices' stanzas."""
    names = ["MIT"]
    for line in notices.splitlines():
        m = re.match(r"^License: *(\S+)", line)
        if not m:
            continue
        name = m.group(1)
        low = name.lower()
        if low in ("mit", "expat"):
            name = "MIT"
        elif re.fullmatch(r"zpl-2\.[01]|bsd-[234]-clause|isc|apache-2\.0", low):
            name = name.upper().replace("-CLAUSE", "-Clause")
        elif low in ("public-domain", "pd"):
            continue
        if name not in names:
            names.append(name)
    return names


def members(zip_path):
    """The package's files from the zip, by their names in the package."""
    contents = {}
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            inside = info.filename.split("/", 1)[-1]
            if inside in MEMBERS:
                contents[MEMBERS[inside]] = z.read(info)
    missing = set(MEMBERS.values()) - set(contents)
    if missing:
        raise ValueError(f"{zip_path} lacks {', '.join(sorted(missing))}")
    return contents


def licences_of_zip(zip_path):
    return spdx_of_notices(members(zip_path)["THIRD-PARTY-NOTICES.txt"].decode("utf-8", "replace"))


def _aligned(start, offset):
    """OFFSET taken up to the next 32-bit boundary from START."""
    return start + (offset - start + 3) // 4 * 4


def program_version(program):
    """The file version (four numbers) and language of a program's version
    resource, from its fixed part and its Translation, or None without one."""
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    at = program.find(key)
    if at < 0:
        return None
    start = at - 6
    fixed = _aligned(start, at + len(key))
    signature, _, ms, ls = struct.unpack_from("<IIII", program, fixed)
    if signature != 0xFEEF04BD:
        return None
    version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    key = "Translation\0".encode("utf-16-le")
    at = program.find(key, fixed)
    language = struct.unpack_from("<H", program, _aligned(at - 6, at + len(key)))[0] if at >= 0 else None
    return version, language


# The icon: "16" in white on a blue square with cut corners, drawn on 16
# pixels and scaled whole, for Add/Remove Programs at 100, 200 and 300%.
ICON_ART = (
    "................",
    ".##############.",
    "################",
    "######.#####..##",
    "#####..####.####",
    "####.#.###.#####",
    "######.###....##",
    "######.###.###.#",
    "######.###.###.#",
    "######.###.###.#",
    "######.###.###.#",
    "####.....##...##",
    "################",
    "################",
    ".##############.",
    "................",
)
ICON_SIZES = (16, 32, 48)
ICON_COLOURS = {"#": (0x9A, 0x57, 0x2B, 0xFF), ".": (0xFF, 0xFF, 0xFF, 0xFF)}  # BGRA


def icon():
    """The .ico: one 32-bit image a size, each a BMP with its AND mask."""
    images = []
    for size in ICON_SIZES:
        scale = size // len(ICON_ART)
        rows = []
        for y in reversed(range(size)):  # a BMP is stored bottom up
            row = ICON_ART[y // scale]
            rows.append(b"".join(bytes(pixel(row, y // scale, x // scale)) for x in range(size)))
        # The mask: a transparent pixel is 1; each row a multiple of 32 bits.
        stride = (size + 31) // 32 * 4
        mask = b""
        for y in reversed(range(size)):
            bits = 0
            for x in range(size):
                if pixel(ICON_ART[y // scale], y // scale, x // scale)[3] == 0:
                    bits |= 1 << (stride * 8 - 1 - x)
            mask += bits.to_bytes(stride, "big")
        header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 4 * size * size + len(mask), 0, 0, 0, 0)
        images.append((size, header + b"".join(rows) + mask))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + entries + data


def pixel(row, y, x):
    """BGRA of the art's pixel: the corners' cut pixels are transparent."""
    corner = (y in (0, len(ICON_ART) - 1) or x in (0, len(row) - 1)) and row[x] == "."
    return (0, 0, 0, 0) if corner else ICON_COLOURS[row[x]]


def icon_png(size=48):
    """The icon's largest image as a PNG, to look at."""
    scale = size // len(ICON_ART)
    raw = b"".join(b"\0" + b"".join(bytes((b[2], b[1], b[0], b[3]))
                                    for b in (pixel(ICON_ART[y // scale], y // scale, x // scale)
                                              for x in range(size)))
                   for y in range(size))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def environment_queries(tables=()):
    """What msibuild adds: the folder appended to PATH ([~]; keeps what is
    there, whatever its length) and taken out again at removal (-), for
    the user, or for the system (*) in a per-machine install."""
    # A newer wixl, which knows the table, may have made it already.
    create = [] if "Environment" in tables else [
        "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, "
        "`Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, "
        "`Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"]
    return create + [
        "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) "
        "VALUES ('UserPath', '=-PATH', '[~];[INSTALLDIR]', 'UserPath')",
        "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) "
        "VALUES ('SystemPath', '=-*PATH', '[~];[INSTALLDIR]', 'SystemPath')",
        "UPDATE `Component` SET `Condition` = 'NOT ALLUSERS' WHERE `Component` = 'UserPath'",
        "UPDATE `Component` SET `Condition` = 'ALLUSERS' WHERE `Component` = 'SystemPath'",
        # The standard actions at their standard places.
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)",
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)",
    ]


# The custom actions that choose the folder, in both sequences after
# AppSearch (50) and before CostFinalize (1000) resolves the folders, and
# their conditions: INSTALLDIR given on the command line is kept.
FOLDER_ACTIONS = (
    ("UserFolder", "NOT ALLUSERS AND NOT INSTALLDIR AND SIXTEEN_USER_FOLDER", 980),
    ("MachineFolder", "ALLUSERS AND NOT INSTALLDIR AND SIXTEEN_MACHINE_FOLDER", 985),
    ("PerMachineFolder", "ALLUSERS AND NOT INSTALLDIR", 990),
)
# What Add/Remove Programs takes from the folder, once CostFinalize has
# resolved it; RegisterProduct (6100) writes them.
ARP_ACTIONS = (("InstallLocation", 1001), ("HelpLink", 1002))


def sequence_queries(tables=()):
    """The custom actions' rows in the sequences, wixl's own rows for them
    (at places that vary from run to run) taken out first."""
    queries = []
    for table in ("InstallExecuteSequence", "InstallUISequence"):
        for action, condition, number in FOLDER_ACTIONS:
            queries += [f"DELETE FROM `{table}` WHERE `Action` = '{action}'",
                        f"INSERT INTO `{table}` (`Action`, `Condition`, `Sequence`) "
                        f"VALUES ('{action}', '{condition}', {number})"]
    for action, number in ARP_ACTIONS:
        for table in ("InstallExecuteSequence", "InstallUISequence"):
            queries.append(f"DELETE FROM `{table}` WHERE `Action` = '{action}'")
        queries.append(f"INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('{action}', {number})")
    return queries


# The folders a removal takes away once empty (RemoveFile rows, by
# RemoveFiles): the install folder, and in a per-user install the
# profile's Programs above it, for Windows Installer removes no folder of
# a profile by itself.
REMOVED_FOLDERS = (
    ("RemoveUserFolder", "UserPath", "INSTALLDIR"),
    ("RemoveUserPrograms", "UserPath", "UserPrograms"),
    ("RemoveMachineFolder", "SystemPath", "INSTALLDIR"),
)
# msidbRemoveFileInstallModeOnRemove
ON_REMOVE = 2
# msidbRegistryRootUserOrMachine; wixl 0.101 writes HKMU as 4, no root at all.
HKMU, WIXL_HKMU = -1, 4


def table_queries():
    """The RemoveFile rows, and the registry values' root."""
    return [f"INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `DirProperty`, `InstallMode`) "
            f"VALUES ('{key}', '{component}', '{folder}', {ON_REMOVE})" for key, component, folder in REMOVED_FOLDERS] + [
        f"UPDATE `Registry` SET `Root` = {HKMU} WHERE `Root` = {WIXL_HKMU}"]


def version_queries(version, language):
    """The program's version and language in the File table: Windows
    Installer then replaces it by version, and keeps no hash of it, which
    is for unversioned files alone."""
    return [f"UPDATE `File` SET `Version` = '{version}', `Language` = '{language}' WHERE `File` = 'sixteen.exe'",
            "DELETE FROM `MsiFileHash` WHERE `File_` = 'sixteen.exe'"]


# msidbUpgradeAttributes*, and the properties MajorUpgrade's two rows set.
MIGRATE_FEATURES, ONLY_DETECT, VERSION_MIN_INCLUSIVE, VERSION_MAX_INCLUSIVE = 1, 2, 256, 512
UPGRADE_PROPERTY, DOWNGRADE_PROPERTY = "WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED"
UPGRADE_COLUMNS = ("UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes", "Remove", "ActionProperty")


def upgrade_queries(version, upgrade_code):
    """The version itself among those replaced (VersionMax inclusive), as
    MajorUpgrade's AllowSameVersionUpgrades, which wixl 0.101 lacks, says:
    a packaging-only fix, the same ProductVersion under a ProductCode of
    its own, then replaces the package installed instead of going beside
    it. The downgrade's row keeps its minimum exclusive. Attributes is in
    the table's key, which no UPDATE may change: the row is written again."""
    return [f"DELETE FROM `Upgrade` WHERE `ActionProperty` = '{UPGRADE_PROPERTY}'",
            "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) "
            f"VALUES ('{upgrade_code}', '{version}', {MIGRATE_FEATURES | VERSION_MAX_INCLUSIVE}, "
            f"'{UPGRADE_PROPERTY}')"]


def upgrade_problems(rows, version, upgrade_code):
    """What is wrong with the Upgrade table's ROWS ({column: value} each)
    for VERSION: one row that replaces every version up to VERSION itself,
    one that detects a higher one alone, both of UPGRADE_CODE."""
    problems = []
    by_property = {}
    for row in rows:
        by_property.setdefault(row.get("ActionProperty"), []).append(row)
    if sorted(by_property) != sorted([UPGRADE_PROPERTY, DOWNGRADE_PROPERTY]) or len(rows) != 2:
        return [f"not one row each for {UPGRADE_PROPERTY} and {DOWNGRADE_PROPERTY}: {rows}"]
    (up,), (down,) = by_property[UPGRADE_PROPERTY], by_property[DOWNGRADE_PROPERTY]
    up_attributes, down_attributes = int(up["Attributes"] or 0), int(down["Attributes"] or 0)
    for row in (up, down):
        if row["UpgradeCode"] != upgrade_code:
            problems.append(f"{row['ActionProperty']}: upgrade code {row['UpgradeCode']}, not {upgrade_code}")
    if up["VersionMin"] or up["VersionMax"] != version or not up_attributes & VERSION_MAX_INCLUSIVE \
            or up_attributes & ONLY_DETECT:
        problems.append(f"{UPGRADE_PROPERTY}: not every version up to {version} inclusive, removed: {up}")
    if down["VersionMax"] or down["VersionMin"] != version or not down_attributes & ONLY_DETECT \
            or down_attributes & VERSION_MIN_INCLUSIVE:
        problems.append(f"{DOWNGRADE_PROPERTY}: not the versions above {version} alone, detected: {down}")
    return problems


def table_rows(msi, table):
    """TABLE of the package MSI as {column: value} rows (msiinfo export)."""
    lines = subprocess.run(["msiinfo", "export", msi, table], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


# A name Windows keeps as it is in 8.3 form: up to eight characters, then
# up to three after one dot, of those a short name may hold.
SHORT_CHAR = r"[A-Za-z0-9_\-!#$%&'()@^{}~]"
SHORT = re.compile(rf"{SHORT_CHAR}{{1,8}}(\.{SHORT_CHAR}{{1,3}})?")


def short_name(name, taken):
    """The 8.3 short name of a long NAME, as Windows makes one (BASE~N.EXT),
    none of TAKEN (those of its folder, upper case)."""
    stem, dot, extension = name.rpartition(".") if "." in name else (name, "", "")
    def squeezed(part, size):
        return "".join(c for c in part.upper() if re.fullmatch(SHORT_CHAR, c))[:size]
    for number in range(1, 10):
        short = f"{squeezed(stem, 6)}~{number}" + (f".{squeezed(extension, 3)}" if dot else "")
        if short.upper() not in taken:
            return short
    raise ValueError(f"{name}: no short name left beside {sorted(taken)}")


def short_name_queries(files, directories, components):
    """The File and Directory rows whose names are long given SHORT|LONG,
    as ICE03 asks: a long name alone is kept by no 8.3 file system. A
    short name is one of its folder's alone (COMPONENTS: {component: folder})."""
    queries = []
    for table, key, column, rows, folder in (
            ("File", "File", "FileName", files, lambda r: components[r["Component_"]]),
            ("Directory", "Directory", "DefaultDir", directories, lambda r: r["Directory_Parent"])):
        taken = {}
        for row in rows:
            if "|" not in row[column] and SHORT.fullmatch(row[column]):
                taken.setdefault(folder(row), set()).add(row[column].upper())
        for row in rows:
            name = row[column]
            # ".", "SourceDir": the root and the folders that stand for a property.
            if "|" in name or SHORT.fullmatch(name) or name in (".", "SourceDir") or ":" in name:
                continue
            short = short_name(name, taken.setdefault(folder(row), set()))
            taken[folder(row)].add(short.upper())
            queries.append(f"UPDATE `{table}` SET `{column}` = '{short}|{name}' WHERE `{key}` = '{row[key]}'")
    return queries


# The summary information stream is an OLE property set inside the
# compound file; its package code (a braced GUID, always 38 characters)
# and its times are written in place.
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM, PID_LASTPRINTED = 9, 12, 13, 11
VT_LPSTR, VT_FILETIME = 30, 64
SUMMARY = "\x05SummaryInformation"


def _stream_offsets(data, name):
    """The file offsets of each byte of the stream NAME of a compound file."""
    if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
        raise ValueError("not a compound file")
    sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
    mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
    fat_count, dir_start = struct.unpack_from("<II", data, 0x2C)
    cutoff, minifat_start, _, difat_start, difat_count = struct.unpack_from("<IIIII", data, 0x38)
    difat = list(struct.unpack_from("<109I", data, 0x4C))
    at = difat_start
    for _ in range(difat_count):
        entries = struct.unpack_from(f"<{sector // 4}I", data, (at + 1) * sector)
        difat += entries[:-1]
        at = entries[-1]
    fat = []
    for s in difat[:fat_count]:
        fat += struct.unpack_from(f"<{sector // 4}I", data, (s + 1) * sector)

    def chain(start):
        seen = []
        while start < 0xFFFFFFFA:
            if len(seen) > len(fat):
                raise ValueError("a sector chain loops")
            seen.append(start)
            start = fat[start]
        return seen

    def regular(start, size):
        return [(s + 1) * sector + i for s in chain(start) for i in range(sector)][:size]

    directory = b"".join(data[(s + 1) * sector:(s + 2) * sector] for s in chain(dir_start))
    entries = {}
    for i in range(0, len(directory), 128):
        entry = directory[i:i + 128]
        length = struct.unpack_from("<H", entry, 0x40)[0]
        entry_name = entry[:max(length - 2, 0)].decode("utf-16-le")
        start, size = struct.unpack_from("<II", entry, 0x74)
        entries.setdefault(entry_name, (entry[0x42], start, size))
    root = next(v for v in entries.values() if v[0] == 5)
    kind, start, size = entries[name]
    if size >= cutoff:
        return regular(start, size)
    minifat = []
    for s in chain(minifat_start):
        minifat += struct.unpack_from(f"<{sector // 4}I", data, (s + 1) * sector)
    ministream = regular(root[1], root[2])
    offsets = []
    while start < 0xFFFFFFFA and len(offsets) < size:
        offsets += ministream[start * mini:(start + 1) * mini]
        start = minifat[start]
    return offsets[:size]


def set_summary(path, revision, epoch):
    """Writes REVISION as the package code and EPOCH as every time."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offsets = _stream_offsets(data, SUMMARY)
    stream = bytes(data[o] for o in offsets)
    new = bytearray(stream)
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    filetime = (epoch + 11644473600) * 10**7
    done = set()
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        at += section
        kind = struct.unpack_from("<I", stream, at)[0]
        if pid == PID_REVNUMBER and kind == VT_LPSTR:
            length = struct.unpack_from("<I", stream, at + 4)[0]
            value = revision.encode("ascii") + b"\0"
            if length != len(value):
                raise ValueError(f"the package code takes {length} bytes, not {len(value)}")
            new[at + 8:at + 8 + length] = value
            done.add(pid)
        elif pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM, PID_LASTPRINTED) and kind == VT_FILETIME:
            struct.pack_into("<Q", new, at + 4, filetime)
            done.add(pid)
    if not {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM} <= done:
        raise ValueError(f"the summary information lacks a package code or a time: {sorted(done)}")
    for o, b in zip(offsets, new):
        data[o] = b
    with open(path, "wb") as f:
        f.write(data)


def need(program, package):
    if not shutil.which(program):
        sys.exit(f"windows_installer.py needs {program} (Debian: {package}); scripts/install-deps.sh installs it")


def build(zip_path, out, epoch=None, revision=None):
    """Writes OUT, the package of ZIP's program at ZIP's version and the
    packaging REVISION (default: the environment's SIXTEEN_PACKAGE_REVISION)."""
    need("wixl", "wixl")
    need("msibuild", "msitools")
    m = ZIP_NAME.match(os.path.basename(zip_path))
    if not m:
        raise ValueError(f"not a Windows zip of a release: {zip_path}")
    version = msi_version(m.group("version"))
    revision = versions.revision(os.environ.get("SIXTEEN_PACKAGE_REVISION") if revision is None else revision)
    machine = m.group("machine")
    if epoch is None:
        epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    arch, program_files, win64 = MACHINES[machine]
    facts = project_facts()
    contents = members(zip_path)
    found = program_version(contents["sixteen.exe"])
    if not found:
        raise ValueError(f"{zip_path}: its program has no version resource")
    licence = " AND ".join(spdx_of_notices(contents["THIRD-PARTY-NOTICES.txt"].decode("utf-8", "replace")))
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "source")
        os.mkdir(source)
        for name, data in contents.items():
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
            # The cabinet records each file's time.
            os.utime(os.path.join(source, name), (epoch, epoch))
        with open(os.path.join(source, "sixteen.ico"), "wb") as f:
            f.write(icon())
        defines = {f"{name}Guid": component_code(name, machine) for name in COMPONENTS}
        defines.update({
            "Version": version,
            "ProductName": product_name(machine),
            "ProductCode": product_code(version, machine, revision),
            "UpgradeCode": UPGRADE_CODES[machine],
            "Manufacturer": facts["publisher"],
            "HomePage": facts["homepage"],
            "ReleasesPage": releases_page(facts),
            "RegistryKey": registry_key(machine),
            "Win64": win64,
            "Description": facts["description"],
            "Licence": licence,
            "ProgramFilesFolder": program_files,
            # wixl looks for files by a relative path.
            "SourceDir": "source",
        })
        msi = os.path.join(tmp, "sixteen.msi")
        command = ["wixl", "-a", arch, "-o", msi]
        for key, value in defines.items():
            command += ["-D", f"{key}={value}"]
        subprocess.run(command + [TEMPLATE], check=True, cwd=tmp)
        tables = subprocess.run(["msiinfo", "tables", msi], check=True, capture_output=True,
                                text=True).stdout.split()
        queries = (environment_queries(tables) + sequence_queries() + table_queries() + version_queries(*found)
                   + upgrade_queries(version, UPGRADE_CODES[machine]))
        subprocess.run(["msibuild", msi, "-q", ";".join(queries)], check=True)
        short = short_name_queries(table_rows(msi, "File"), table_rows(msi, "Directory"),
                                   {r["Component"]: r["Directory_"] for r in table_rows(msi, "Component")})
        if short:
            subprocess.run(["msibuild", msi, "-q", ";".join(short)], check=True)
        # Rows that another wixl wrote otherwise would stay: the table is read back.
        problems = upgrade_problems(table_rows(msi, "Upgrade"), version, UPGRADE_CODES[machine])
        if problems:
            raise ValueError(f"{zip_path}: the Upgrade table: {'; '.join(problems)}")
        set_summary(msi, package_code(version, machine, epoch, contents, revision), epoch)
        shutil.move(msi, out)
    print(f"made {os.path.basename(out)}: {machine}, version {version}, packaging revision {revision}, "
          f"product {product_code(version, machine, revision)}")


def main(argv=None):
    parser = argparse.ArgumentParser(description="The Windows Installer package of each Windows zip of a release.")
    parser.add_argument("zips", nargs="+", metavar="ZIP")
    parser.add_argument("-o", "--output", help="the package (one ZIP alone; default: beside it, named as it)")
    args = parser.parse_args(argv)
    if args.output and len(args.zips) != 1:
        parser.error("-o takes one ZIP")
    stopping.handle()
    for zip_path in args.zips:
        out = args.output or re.sub(r"\.zip$", ".msi", zip_path)
        try:
            build(zip_path, out)
        except ValueError as refused:
            sys.exit(f"windows_installer.py: {refused}")


if __name__ == "__main__":
    main()
