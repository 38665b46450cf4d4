#!/usr/bin/python3
"""Checks what the Windows build of sixteen promises from its PE headers:
a console program for its machine that imports only DLLs every Windows
has, msvcrt's own printf among them, marked as Microsoft's linker marks
a console program (ASLR, high-entropy on x64, DEP, terminal-server
aware), NO_SEH on x86, with relocations, no section both writable and
executable, and no link timestamp. The headers are read with pefile
alone; objdump only disassembles, for the x86 check that no structured
exception handler is registered. Its one resource is a version resource
that states the project's version, name and description, and LICENSE's
holder and copyright line, as scripts/windows_installer.py reads them
from the source tree TOP; no icon, which the installer alone carries.

    pe_properties.py OBJDUMP PROGRAM.exe x86|x64 TOP

Prints "ok: WHAT" or "FAIL: WHAT" a check; the status is 1 if one failed,
2 on a usage error, 77 (skipped) where pefile is missing.
"""

import os
import re
import subprocess
import sys

try:
    import pefile
except ImportError:
    # Skipped (CTest's SKIP_RETURN_CODE), naming what is missing.
    print("SKIP: the PE checks need python3's pefile module (Debian: python3-pefile); "
          "scripts/install-deps.sh installs it")
    sys.exit(77)

# What each machine's build must say: COFF machine, optional header magic
# (PE32, PE32+) and the exact DllCharacteristics.
MACHINES = {
    # DYNAMIC_BASE, NX_COMPAT, NO_SEH and TERMINAL_SERVER_AWARE, nothing else.
    "x86": {"machine": 0x14C, "magic": 0x10B, "dll_characteristics": 0x8540,
            "format": "PE32 for Intel 80386", "kind": "PE32, not PE32+"},
    # HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE.
    "x64": {"machine": 0x8664, "magic": 0x20B, "dll_characteristics": 0x8160,
            "format": "PE32+ for x86-64", "kind": "PE32+"},
}
CONSOLE = 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI
RT_VERSION = 16
# US English, Unicode: the version resource's one translation.
TRANSLATION = "040904B0"
MEM_EXECUTE, MEM_WRITE = 0x20000000, 0x80000000


def read(path):
    """The facts the checks need, from the file itself: the headers'
    fields, the imports as (DLL in small letters, name or "#ORDINAL") and
    the sections as (name, characteristics)."""
    pe = pefile.PE(path, fast_load=True)
    try:
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                               pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        imports = [(entry.dll.decode("ascii", "replace").lower(),
                    imp.name.decode("ascii", "replace") if imp.name is not None else f"#{imp.ordinal}")
                   for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
                   for imp in entry.imports]
        return {
            "machine": pe.FILE_HEADER.Machine,
            "timestamp": pe.FILE_HEADER.TimeDateStamp,
            "magic": pe.OPTIONAL_HEADER.Magic,
            "subsystem": pe.OPTIONAL_HEADER.Subsystem,
            "dll_characteristics": pe.OPTIONAL_HEADER.DllCharacteristics,
            "image_base": pe.OPTIONAL_HEADER.ImageBase,
            "imports": imports,
            "sections": [(s.Name.rstrip(b"\0").decode("ascii", "replace"), s.Characteristics)
                         for s in pe.sections],
            "resources": resources(pe),
        }
    finally:
        pe.close()


def resources(pe):
    """The resource types (ids), the resource directory's time, and the
    version resource: its fixed part's four numbers of each version and
    its strings by translation."""
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if directory is None:
        return {"types": [], "timestamp": 0, "fixed": None, "strings": {}}
    fixed = None
    if getattr(pe, "VS_FIXEDFILEINFO", None):
        info = pe.VS_FIXEDFILEINFO[0]
        fixed = {"file": (info.FileVersionMS >> 16, info.FileVersionMS & 0xFFFF,
                          info.FileVersionLS >> 16, info.FileVersionLS & 0xFFFF),
                 "product": (info.ProductVersionMS >> 16, info.ProductVersionMS & 0xFFFF,
                             info.ProductVersionLS >> 16, info.ProductVersionLS & 0xFFFF)}
    strings = {}
    for block in (pe.FileInfo[0] if getattr(pe, "FileInfo", None) else []):
        for table in getattr(block, "StringTable", []):
            strings[table.LangID.decode("ascii", "replace").upper()] = {
                k.decode("utf-8", "replace"): v.decode("utf-8", "replace") for k, v in table.entries.items()}
    return {"types": sorted(e.id for e in directory.entries), "timestamp": directory.struct.TimeDateStamp,
            "fixed": fixed, "strings": strings}


def project_facts(top):
    """The project's facts as the Windows Installer package's maker reads them."""
    sys.path.insert(0, os.path.join(top, "scripts"))
    try:
        import windows_installer
    finally:
        sys.path.pop(0)
    return windows_installer.project_facts(top)


def version_checks(found, facts):
    """(WHAT, PASSED) for the version resource FOUND (resources()) against FACTS."""
    numbers = tuple(int(n) for n in facts["version"].split(".")) + (0,) * (4 - len(facts["version"].split(".")))
    wanted = {
        "CompanyName": facts["publisher"],
        "FileDescription": facts["description"],
        "FileVersion": facts["version"],
        "InternalName": "sixteen",
        "LegalCopyright": facts["copyright"],
        "OriginalFilename": "sixteen.exe",
        "ProductName": "sixteen",
        "ProductVersion": facts["version"],
    }
    strings = found["strings"].get(TRANSLATION, {})
    checks = [
        (f"one resource, the version resource (types: {found['types']}), no icon", found["types"] == [RT_VERSION]),
        ("no resource timestamp", found["timestamp"] == 0),
        (f"fixed file and product version {'.'.join(map(str, numbers))}",
         found["fixed"] == {"file": numbers, "product": numbers}),
        (f"strings in US English, Unicode, alone ({' '.join(sorted(found['strings']))})",
         list(found["strings"]) == [TRANSLATION]),
    ]
    for key, value in wanted.items():
        checks.append((f"{key} '{value}' (found '{strings.get(key)}')", strings.get(key) == value))
    return checks


def header_checks(facts, machine):
    """(WHAT, PASSED) for each promise the headers make."""
    want = MACHINES[machine]
    checks = [
        ("console subsystem", facts["subsystem"] == CONSOLE),
        ("no link timestamp", facts["timestamp"] == 0),
        (want["format"], facts["machine"] == want["machine"]),
        (want["kind"], facts["magic"] == want["magic"]),
        (f"DllCharacteristics exactly {want['dll_characteristics']:#x}",
         facts["dll_characteristics"] == want["dll_characteristics"]),
    ]
    if machine == "x64":
        # Above 4 GB, so that high-entropy ASLR can place it anywhere.
        checks.append((f"image base above 4 GB ({facts['image_base']:#x})", facts["image_base"] > 0xFFFFFFFF))
    dlls = sorted({dll for dll, _ in facts["imports"]})
    checks.append((f"imports only KERNEL32.dll and msvcrt.dll (imports: {' '.join(dlls)})",
                   dlls == ["kernel32.dll", "msvcrt.dll"]))
    # The C runtime's own printf, not MinGW's formatter linked in, which an
    # include order or a header can bring back.
    checks.append(("printf imported from msvcrt.dll", ("msvcrt.dll", "printf") in facts["imports"]))
    names = [name for name, _ in facts["sections"]]
    checks.append((f"section table read: {' '.join(names)}", ".text" in names))
    # Without relocations DYNAMIC_BASE cannot move the image.
    checks.append(("a .reloc section", ".reloc" in names))
    wx = [name for name, flags in facts["sections"] if flags & MEM_WRITE and flags & MEM_EXECUTE]
    checks.append(("no section both writable and executable"
                   + (f" (these are: {' '.join(wx)})" if wx else ""), not wx))
    return checks


# An instruction whose destination, AT&T's last operand, is %fs-relative,
# or one that writes its only operand.
FS_WRITE = re.compile(r",%fs:[^,]*$|\t(pop|inc|dec|not|neg|set[a-z]+)[a-z]* +%fs:")
INSTRUCTION = re.compile(r"^ +[0-9a-f]+:")


def handler_checks(disassembly):
    """NO_SEH is true only if nothing registers a structured exception
    handler. On x86 that means writing the handler chain head, %fs:0, so
    no instruction may have an %fs operand as its destination."""
    code = [line for line in disassembly.splitlines() if INSTRUCTION.match(line)]
    writes = [line for line in code if FS_WRITE.search(line)]
    return [(f"disassembled: {len(code)} instructions", len(code) > 100),
            ("no write to %fs, so no handler registered" + (":\n" + "\n".join(writes) if writes else ""),
             not writes)]


def main(argv):
    if len(argv) != 5:
        print(f"usage: {argv[0]} OBJDUMP PROGRAM.exe x86|x64 TOP", file=sys.stderr)
        return 2
    objdump, program, machine, top = argv[1:]
    if machine not in MACHINES:
        print(f"machine must be x86 or x64, not '{machine}'", file=sys.stderr)
        return 2
    try:
        facts = read(program)
    except (OSError, pefile.PEFormatError) as error:
        print(f"FAIL: {program} read as a PE file: {error}")
        return 1
    checks = header_checks(facts, machine) + version_checks(facts["resources"], project_facts(top))
    if machine == "x86":
        disassembly = subprocess.run([objdump, "-d", "--no-show-raw-insn", program],
                                     check=True, capture_output=True, text=True).stdout
        checks += handler_checks(disassembly)
    for what, passed in checks:
        print(("ok: " if passed else "FAIL: ") + what)
    return 0 if all(passed for _, passed in checks) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
