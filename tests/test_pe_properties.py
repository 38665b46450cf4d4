"""Unit tests of tests/pe_properties.py: made-up PE files, written byte by
byte, read back and checked; each fault a build could bring must fail
its check and only that one."""
import struct
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import pe_properties as pp  # noqa: E402

TEXT, DATA = 0x60000020, 0xC0000040  # code, execute, read; initialised data, read, write
RELOC = 0x42000040


def pe_file(wide=False, machine=None, timestamp=0, subsystem=3, dll_characteristics=None,
            image_base=None, imports=None, sections=None):
    """A PE32 (or PE32+ if WIDE) image with an import table: IMPORTS maps
    each DLL's name to its symbols, an int being an ordinal; SECTIONS
    lists (name, characteristics), an .idata section added after them."""
    imports = {"KERNEL32.dll": ["GetStdHandle", "WriteFile"], "msvcrt.dll": ["printf", 9]} \
        if imports is None else imports
    sections = [(".text", TEXT), (".data", DATA), (".reloc", RELOC)] if sections is None else sections
    machine = machine or (0x8664 if wide else 0x14C)
    dll_characteristics = dll_characteristics or (0x8160 if wide else 0x8540)
    image_base = image_base or (0x140000000 if wide else 0x400000)
    thunk, by_ordinal = (8, 1 << 63) if wide else (4, 1 << 31)
    rva = lambda i: 0x1000 * (i + 1)  # noqa: E731
    idata_rva = rva(len(sections))

    # .idata: the descriptors, then each DLL's lookup table, names and hints.
    descriptors = 20 * (len(imports) + 1)
    body, table = bytearray(), bytearray()
    for dll, symbols in imports.items():
        lookup = descriptors + len(body)
        body += b"\0" * thunk * (len(symbols) + 1)
        for i, symbol in enumerate(symbols):
            if isinstance(symbol, int):
                value = by_ordinal | symbol
            else:
                value = idata_rva + descriptors + len(body)
                body += struct.pack("<H", 0) + symbol.encode() + b"\0"
                body += b"\0" * (len(body) % 2)
            body[lookup - descriptors + thunk * i:lookup - descriptors + thunk * (i + 1)] = \
                value.to_bytes(thunk, "little")
        name = idata_rva + descriptors + len(body)
        body += dll.encode() + b"\0"
        table += struct.pack("<IIIII", idata_rva + lookup, 0, 0, name, idata_rva + lookup)
    idata = bytes(table + b"\0" * 20 + body)
    everything = sections + [(".idata", DATA)]

    directories = [(0, 0)] * 16
    directories[1] = (idata_rva, len(idata))
    size_of_image = rva(len(everything))
    common = struct.pack("<IIHHHHHHIIIIHH", 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, size_of_image,
                         0x400, 0, subsystem, dll_characteristics)
    if wide:
        optional = struct.pack("<HBBIIIII", 0x20B, 2, 0, 0x200, 0x200, 0, 0x1000, 0x1000) \
            + struct.pack("<Q", image_base) + common + struct.pack("<QQQQII", 0x200000, 0x1000,
                                                                   0x100000, 0x1000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIII", 0x10B, 2, 0, 0x200, 0x200, 0, 0x1000, 0x1000, 0x2000) \
            + struct.pack("<I", image_base) + common + struct.pack("<IIIIII", 0x200000, 0x1000,
                                                                   0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    coff = struct.pack("<HHIIIHH", machine, len(everything), timestamp, 0, 0, len(optional), 0x22)
    table = b"".join(struct.pack("<8sIIIIIIHHI", name.encode(), 0x200, rva(i), 0x200, 0x400 + 0x200 * i,
                                 0, 0, 0, 0, flags)
                     for i, (name, flags) in enumerate(everything))
    headers = b"MZ" + b"\0" * 58 + struct.pack("<I", 64) + b"PE\0\0" + coff + optional + table
    raw = [b"\xc3" * 0x200] * len(sections) + [idata.ljust(0x200, b"\0")]
    return headers.ljust(0x400, b"\0") + b"".join(raw)


def checks_of(data, machine):
    with tempfile.NamedTemporaryFile(suffix=".exe") as f:
        f.write(data)
        f.flush()
        return pp.header_checks(pp.read(f.name), machine)


class Headers(unittest.TestCase):
    def test_read_back(self):
        with tempfile.NamedTemporaryFile(suffix=".exe") as f:
            f.write(pe_file(wide=True))
            f.flush()
            facts = pp.read(f.name)
        self.assertEqual(facts["imports"], [("kernel32.dll", "GetStdHandle"), ("kernel32.dll", "WriteFile"),
                                            ("msvcrt.dll", "printf"), ("msvcrt.dll", "#9")])
        self.assertEqual(facts["sections"], [(".text", TEXT), (".data", DATA), (".reloc", RELOC),
                                             (".idata", DATA)])
        self.assertEqual((facts["magic"], facts["image_base"]), (0x20B, 0x140000000))

    def test_a_good_build_passes_every_check(self):
        for machine, wide in [("x86", False), ("x64", True)]:
            with self.subTest(machine):
                checks = checks_of(pe_file(wide=wide), machine)
                self.assertEqual([what for what, passed in checks if not passed], [])

    def test_each_fault_fails_its_check(self):
        cases = [  # machine, the file's fields, the check that must fail
            ("x86", {"subsystem": 2}, "console subsystem"),
            ("x86", {"timestamp": 1700000000}, "no link timestamp"),
            ("x86", {"machine": 0x8664}, "PE32 for Intel 80386"),
            # A PE32 file cannot hold an image base above 4 GB.
            ("x64", {"wide": False, "machine": 0x8664, "dll_characteristics": 0x8160}, ["PE32+", "image base above 4 GB (0x400000)"]),
            ("x86", {"dll_characteristics": 0x8140}, "DllCharacteristics exactly 0x8540"),
            ("x64", {"dll_characteristics": 0x8140}, "DllCharacteristics exactly 0x8160"),
            ("x64", {"image_base": 0x400000}, "image base above 4 GB (0x400000)"),
            ("x86", {"imports": {"KERNEL32.dll": ["ExitProcess"], "msvcrt.dll": ["printf"],
                                 "USER32.dll": ["MessageBoxA"]}},
             "imports only KERNEL32.dll and msvcrt.dll (imports: kernel32.dll msvcrt.dll user32.dll)"),
            ("x86", {"imports": {"KERNEL32.dll": ["ExitProcess"], "msvcrt.dll": ["puts", "__mingw_printf"]}},
             "printf imported from msvcrt.dll"),
            ("x86", {"sections": [(".data", DATA), (".reloc", RELOC)]}, "section table read: .data .reloc .idata"),
            ("x86", {"sections": [(".text", TEXT), (".data", DATA)]}, "a .reloc section"),
            ("x64", {"sections": [(".text", TEXT | 0x80000000), (".reloc", RELOC)]},
             "no section both writable and executable (these are: .text)"),
        ]
        for machine, fields, failing in cases:
            with self.subTest(failing):
                fields = {"wide": machine == "x64", **fields}
                failed = [what for what, passed in checks_of(pe_file(**fields), machine) if not passed]
                self.assertEqual(failed, failing if isinstance(failing, list) else [failing])


class Handlers(unittest.TestCase):
    LINES = [f"  401{i:03x}:\tmov    %eax,%ebx" for i in range(120)]

    def test_writes_to_fs_fail_and_reads_do_not(self):
        cases = [  # an instruction, whether it writes through %fs
            ("mov    %fs:0x0,%eax", False),
            ("mov    %eax,%fs:0x0", True),
            ("movl   $0x0,%fs:(%eax)", True),
            ("pop    %fs:0x0", True),
            ("pushl  %fs:0x0", False),
            ("incl   %fs:0x4", True),
            ("sete   %fs:0x8", True),
        ]
        for instruction, writes in cases:
            with self.subTest(instruction):
                text = "\n".join(self.LINES + [f"  402000:\t{instruction}"])
                checks = dict(pp.handler_checks(text))
                self.assertTrue(checks["disassembled: 121 instructions"])
                verdict = [passed for what, passed in pp.handler_checks(text) if what.startswith("no write")]
                self.assertEqual(verdict, [not writes])

    def test_too_little_code_fails(self):
        checks = pp.handler_checks("sixteen.exe:     file format pei-i386\n\n  401000:\tret\n")
        self.assertEqual(checks[0], ("disassembled: 1 instructions", False))


class Version(unittest.TestCase):
    FACTS = {"version": "1.2.3", "description": "Writes 16", "publisher": "Some Holders",
             "copyright": "Copyright (c) 2026 Some Holders", "homepage": "https://example.invalid/"}
    STRINGS = {"CompanyName": "Some Holders", "FileDescription": "Writes 16", "FileVersion": "1.2.3",
               "InternalName": "sixteen", "LegalCopyright": "Copyright (c) 2026 Some Holders",
               "OriginalFilename": "sixteen.exe", "ProductName": "sixteen", "ProductVersion": "1.2.3"}

    def found(self, **changes):
        found = {"types": [16], "timestamp": 0,
                 "fixed": {"file": (1, 2, 3, 0), "product": (1, 2, 3, 0)},
                 "strings": {"040904B0": dict(self.STRINGS)}}
        for key, value in changes.items():
            if key in self.STRINGS:
                found["strings"]["040904B0"][key] = value
            else:
                found[key] = value
        return found

    def failed(self, found):
        return [what for what, passed in pp.version_checks(found, self.FACTS) if not passed]

    def test_the_projects_resource_passes(self):
        self.assertEqual(self.failed(self.found()), [])

    def test_a_file_without_resources_fails(self):
        with tempfile.NamedTemporaryFile(suffix=".exe") as f:
            f.write(pe_file(wide=True))
            f.flush()
            found = pp.read(f.name)["resources"]
        self.assertEqual(found, {"types": [], "timestamp": 0, "fixed": None, "strings": {}})
        self.assertEqual(len(self.failed(found)), 3 + len(self.STRINGS))

    def test_each_fault_fails_its_check(self):
        cases = [  # what the resource holds, the check that fails
            ({"types": [3, 14, 16]}, "one resource, the version resource (types: [3, 14, 16]), no icon"),
            ({"timestamp": 1700000000}, "no resource timestamp"),
            ({"fixed": {"file": (1, 2, 3, 0), "product": (1, 0, 0, 0)}}, "fixed file and product version 1.2.3.0"),
            ({"fixed": {"file": (1, 2, 0, 3), "product": (1, 2, 0, 3)}}, "fixed file and product version 1.2.3.0"),
            ({"FileVersion": "1.2.2"}, "FileVersion '1.2.3' (found '1.2.2')"),
            ({"CompanyName": "sixteen"}, "CompanyName 'Some Holders' (found 'sixteen')"),
            ({"LegalCopyright": "Some Holders"}, "LegalCopyright 'Copyright (c) 2026 Some Holders' (found 'Some Holders')"),
            ({"OriginalFilename": "a.exe"}, "OriginalFilename 'sixteen.exe' (found 'a.exe')"),
        ]
        for changes, failing in cases:
            with self.subTest(failing):
                self.assertEqual(self.failed(self.found(**changes)), [failing])

    def test_strings_of_another_language_fail(self):
        found = self.found()
        found["strings"] = {"040704B0": found["strings"]["040904B0"]}
        failed = self.failed(found)
        self.assertIn("strings in US English, Unicode, alone (040704B0)", failed)
        self.assertIn("ProductName 'sixteen' (found 'None')", failed)


if __name__ == "__main__":
    unittest.main()
