#!/usr/bin/env python3
"""Unit tests of the Windows Installer package's maker and of the
manifests' writer: the codes, the versions, the licences, the rows added,
and the summary information written in place."""

import json
import os
import re
import struct
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import windows_installer as wi  # noqa: E402
import windows_manifests as wm  # noqa: E402


class Codes(unittest.TestCase):
    def test_codes_are_braced_upper_case_guids(self):
        for code in [wi.product_code("1.0.0", "x86"), wi.component_code("Program", "x64"),
                     wi.package_code("1.0.0", "x64", 0, {"a": b""}), *wi.UPGRADE_CODES.values()]:
            with self.subTest(code=code):
                self.assertEqual(len(code), 38)
                self.assertEqual(code, code.upper())
                self.assertEqual(code, "{" + str(uuid.UUID(code)).upper() + "}")

    def test_product_code_follows_version_revision_and_machine_alone(self):
        codes = {(v, m, r): wi.product_code(v, m, r) for v in ("1.0.0", "1.0.1", "2.0") for m in ("x86", "x64")
                 for r in (1, 2, 3)}
        self.assertEqual(len(set(codes.values())), len(codes))
        self.assertEqual(wi.product_code("1.0.0", "x86"), codes[("1.0.0", "x86", 1)])
        self.assertEqual(wi.product_code("1.0.0", "x86", 2), codes[("1.0.0", "x86", 2)])

    def test_revision_1_keeps_the_codes_it_had(self):
        # As the package maker gave them before there was a revision: a
        # release made again makes the same product and the same bytes.
        self.assertEqual(wi.product_code("1.0.0", "x64"), "{81A7480A-B878-5DEA-8F9E-D85CC8EC84FD}")
        self.assertEqual(wi.product_code("1.0.0", "x64", 1), "{81A7480A-B878-5DEA-8F9E-D85CC8EC84FD}")
        for revision in ((), (1,)):
            self.assertEqual(wi.package_code("1.0.0", "x64", 0, {"sixteen.exe": b"MZ"}, *revision),
                             "{9CF5F5E5-818D-5952-B06B-D040705616DD}")

    def test_upgrade_codes_differ_between_machines(self):
        self.assertEqual(set(wi.UPGRADE_CODES), set(wi.MACHINES))
        self.assertEqual(len(set(wi.UPGRADE_CODES.values())), len(wi.UPGRADE_CODES))

    def test_component_codes_stay_across_versions_and_differ_between_components(self):
        codes = {(c, m): wi.component_code(c, m) for c in wi.COMPONENTS for m in wi.MACHINES}
        self.assertEqual(len(set(codes.values())), len(codes))

    def test_package_code_changes_with_anything_in_the_package(self):
        base = ("1.0.0", "x64", 1700000000, {"sixteen.exe": b"MZ", "LICENSE.txt": b"MIT"})
        changed = [
            ("1.0.1",) + base[1:],
            base[:1] + ("x86",) + base[2:],
            base[:2] + (1700000001,) + base[3:],
            base[:3] + ({"sixteen.exe": b"MZ!", "LICENSE.txt": b"MIT"},),
            base[:3] + ({"sixteen.exe": b"MZ", "LICENSE.txt": b"MIT", "x": b""},),
            base + (2,),
        ]
        codes = [wi.package_code(*base)] + [wi.package_code(*c) for c in changed]
        self.assertEqual(len(set(codes)), len(codes))
        self.assertEqual(wi.package_code(*base), codes[0])


class ShortNames(unittest.TestCase):
    def test_long_names_get_a_short_one_of_their_folder_alone(self):
        files = [{"File": f, "Component_": c, "FileName": n} for f, c, n in (
            ("a", "one", "sixteen.exe"), ("b", "one", "THIRD-PARTY-NOTICES.txt"),
            ("c", "two", "THIRD-PARTY-OTHER.txt"), ("d", "other", "THIRD-PARTY-NOTICES.txt"),
            ("e", "one", "a b.txt"), ("f", "one", "AB~1.TXT"), ("g", "one", "X.Y|long.name"))]
        folders = [{"Directory": d, "Directory_Parent": p, "DefaultDir": n} for d, p, n in (
            ("TARGETDIR", "", "SourceDir"), ("ProgramFilesFolder", "TARGETDIR", "."),
            ("INSTALLDIR", "ProgramFilesFolder", "sixteen"), ("DOCS", "INSTALLDIR", "Documentation"))]
        queries = wi.short_name_queries(files, folders, {"one": "INSTALLDIR", "two": "INSTALLDIR",
                                                         "other": "DOCS"})
        self.assertEqual(queries, [
            "UPDATE `File` SET `FileName` = 'THIRD-~1.TXT|THIRD-PARTY-NOTICES.txt' WHERE `File` = 'b'",
            "UPDATE `File` SET `FileName` = 'THIRD-~2.TXT|THIRD-PARTY-OTHER.txt' WHERE `File` = 'c'",
            "UPDATE `File` SET `FileName` = 'THIRD-~1.TXT|THIRD-PARTY-NOTICES.txt' WHERE `File` = 'd'",
            "UPDATE `File` SET `FileName` = 'AB~2.TXT|a b.txt' WHERE `File` = 'e'",
            "UPDATE `Directory` SET `DefaultDir` = 'DOCUME~1|Documentation' WHERE `Directory` = 'DOCS'"])


class Versions(unittest.TestCase):
    def test_windows_installer_versions(self):
        for version, good in [("1.0.0", True), ("255.255.65535", True), ("7", False), ("1.2", False),
                              ("256.0.0", False), ("1.256.0", False), ("1.0.65536", False),
                              ("1.0.0.1", False), ("1.0.0-rc1", False), ("", False)]:
            with self.subTest(version=version):
                if good:
                    self.assertEqual(wi.msi_version(version), version)
                else:
                    self.assertRaises(ValueError, wi.msi_version, version)


class Facts(unittest.TestCase):
    def test_project_facts_from_project_and_licence(self):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
                f.write('cmake_minimum_required(VERSION 3.25)\n\nproject(sixteen VERSION 2.3.4\n'
                        '\tDESCRIPTION "Says sixteen"\n\t# a comment (in parentheses)\n'
                        '\tHOMEPAGE_URL "https://example.invalid/s/"\n\tLANGUAGES CXX)\n')
            with open(os.path.join(top, "LICENSE"), "w") as f:
                f.write("MIT License\n\nCopyright (c) 2026 Some Holders\n\nPermission ...\n")
            self.assertEqual(wi.project_facts(top), {
                "version": "2.3.4", "description": "Says sixteen",
                "homepage": "https://example.invalid/s/", "publisher": "Some Holders",
                "copyright": "Copyright (c) 2026 Some Holders"})

    def test_licences_of_notices_in_spdx_names(self):
        cases = [
            ("", ["MIT"]),
            ("Files: *\r\nLicense: ZPL-2.1\r\n", ["MIT", "ZPL-2.1"]),
            ("License: zpl-2.1\nLicense: public-domain\nLicense: Expat\nLicense: ZPL-2.1\n", ["MIT", "ZPL-2.1"]),
            ("License: BSD-2-clause\n", ["MIT", "BSD-2-Clause"]),
            ("  not a License: GPL-2\n", ["MIT"]),
        ]
        for notices, expected in cases:
            with self.subTest(notices=notices):
                self.assertEqual(wi.spdx_of_notices(notices), expected)


class Environment(unittest.TestCase):
    def test_path_is_appended_for_the_user_or_the_system_and_removed(self):
        queries = " ".join(wi.environment_queries())
        self.assertIn("'UserPath', '=-PATH', '[~];[INSTALLDIR]', 'UserPath'", queries)
        self.assertIn("'SystemPath', '=-*PATH', '[~];[INSTALLDIR]', 'SystemPath'", queries)
        self.assertIn("SET `Condition` = 'NOT ALLUSERS' WHERE `Component` = 'UserPath'", queries)
        self.assertIn("SET `Condition` = 'ALLUSERS' WHERE `Component` = 'SystemPath'", queries)
        for action in ("WriteEnvironmentStrings", "RemoveEnvironmentStrings"):
            self.assertIn(f"VALUES ('{action}',", queries)

    def test_the_table_is_made_unless_there(self):
        self.assertTrue(wi.environment_queries()[0].startswith("CREATE TABLE `Environment`"))
        self.assertFalse(any("CREATE" in q for q in wi.environment_queries(["File", "Environment"])))

    def test_the_folder_is_chosen_after_appsearch_before_the_folders_in_both_sequences(self):
        queries = wi.sequence_queries()
        order = []
        for table in ("InstallExecuteSequence", "InstallUISequence"):
            rows = {}
            for q in queries:
                m = re.match(rf"INSERT INTO `{table}` .* VALUES \('(\w+)', '([^']*)', (\d+)\)", q)
                if m:
                    rows[m.group(1)] = (m.group(2), int(m.group(3)))
            self.assertEqual(sorted(rows), ["MachineFolder", "PerMachineFolder", "UserFolder"], table)
            for action, (condition, number) in rows.items():
                self.assertTrue(50 < number < 1000, f"{action} between AppSearch and CostFinalize")
                self.assertIn("NOT INSTALLDIR", condition, "INSTALLDIR given is kept")
            # The folder recorded comes before the default, each for its scope.
            self.assertLess(rows["MachineFolder"][1], rows["PerMachineFolder"][1])
            self.assertTrue(rows["UserFolder"][0].startswith("NOT ALLUSERS"))
            order.append(rows)
        self.assertEqual(order[0], order[1])
        # wixl's own rows for them go first.
        for action in ("UserFolder", "MachineFolder", "PerMachineFolder", "InstallLocation", "HelpLink"):
            self.assertIn(f"DELETE FROM `InstallUISequence` WHERE `Action` = '{action}'", queries)

    def test_add_remove_programs_gets_the_folder_once_resolved(self):
        rows = [q for q in wi.sequence_queries() if "'InstallLocation'" in q or "'HelpLink'" in q]
        inserts = [q for q in rows if q.startswith("INSERT")]
        self.assertEqual(len(inserts), 2)
        for q in inserts:
            self.assertIn("INTO `InstallExecuteSequence`", q)
            number = int(q.rsplit(",", 1)[1].strip(" )"))
            self.assertTrue(1000 < number < 6100, "after CostFinalize, before RegisterProduct")


class Tables(unittest.TestCase):
    def test_profile_folders_removed_by_the_per_user_component(self):
        rows = [re.search(r"VALUES \('(\w+)', '(\w+)', '(\w+)', 2\)$", q).groups()
                for q in wi.table_queries() if "`RemoveFile`" in q]
        pairs = {(component, folder) for _, component, folder in rows}
        # Both folders the per-user install makes in the profile, and
        # the install folder of the other scope.
        self.assertEqual(pairs, {("UserPath", "INSTALLDIR"), ("UserPath", "UserPrograms"),
                                 ("SystemPath", "INSTALLDIR")})
        self.assertEqual(len({key for key, _, _ in rows}), len(rows))

    def test_registry_values_go_under_hkmu(self):
        self.assertIn("UPDATE `Registry` SET `Root` = -1 WHERE `Root` = 4", wi.table_queries())

    def test_the_program_is_versioned_and_unhashed(self):
        queries = wi.version_queries("1.2.3.0", 1033)
        self.assertIn("UPDATE `File` SET `Version` = '1.2.3.0', `Language` = '1033' WHERE `File` = 'sixteen.exe'",
                      queries)
        self.assertIn("DELETE FROM `MsiFileHash` WHERE `File_` = 'sixteen.exe'", queries)

    def test_the_same_version_is_replaced_too(self):
        queries = wi.upgrade_queries("1.2.3", "{CODE}")
        self.assertEqual(queries, [
            "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
            "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) "
            "VALUES ('{CODE}', '1.2.3', 513, 'WIX_UPGRADE_DETECTED')"])

    def test_upgrade_rows_checked(self):
        def row(minimum, maximum, attributes, prop, code="{CODE}"):
            return dict(zip(wi.UPGRADE_COLUMNS, (code, minimum, maximum, "", str(attributes), "", prop)))
        up, down = row("", "1.2.3", 513, "WIX_UPGRADE_DETECTED"), row("1.2.3", "", 2, "WIX_DOWNGRADE_DETECTED")
        self.assertEqual(wi.upgrade_problems([up, down], "1.2.3", "{CODE}"), [])
        for name, rows, wanted in [
            ("wixl's own, the same version not replaced", [row("", "1.2.3", 1, "WIX_UPGRADE_DETECTED"), down],
             "WIX_UPGRADE_DETECTED"),
            ("another version", [up, down], "1.2.4"),
            ("the same version taken for a downgrade",
             [up, row("1.2.3", "", 258, "WIX_DOWNGRADE_DETECTED")], "WIX_DOWNGRADE_DETECTED"),
            ("the upgrade row detecting alone", [row("", "1.2.3", 515, "WIX_UPGRADE_DETECTED"), down],
             "WIX_UPGRADE_DETECTED"),
            ("another upgrade code", [row("", "1.2.3", 513, "WIX_UPGRADE_DETECTED", "{OTHER}"), down], "{OTHER}"),
            ("no downgrade row", [up], "not one row each"),
            ("a row twice", [up, up, down], "not one row each"),
        ]:
            with self.subTest(name):
                version = "1.2.4" if name == "another version" else "1.2.3"
                problems = wi.upgrade_problems(rows, version, "{CODE}")
                self.assertTrue(problems)
                self.assertIn(wanted, " ".join(problems))

    def test_names_and_keys_tell_the_machines_apart(self):
        names = {m: wi.product_name(m) for m in wi.MACHINES}
        self.assertEqual(names, {"x86": "sixteen (x86)", "x64": "sixteen (x64)"})
        keys = {wi.registry_key(m) for m in wi.MACHINES}
        self.assertEqual(len(keys), len(wi.MACHINES))
        self.assertTrue(all(k.startswith("Software\\") for k in keys))
        self.assertEqual({m: win64 for m, (_, _, win64) in wi.MACHINES.items()}, {"x86": "no", "x64": "yes"})


def version_resource(numbers, language=0x409, padding=b""):
    """The bytes of a version resource, as a program holds it, with PADDING
    before it to move it off a 32-bit boundary of the file."""
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    ms, ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, ms, ls, ms, ls, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    head = struct.pack("<HHH", 0, len(fixed), 0) + key
    head += b"\0" * (-len(head) % 4)
    var_key = "Translation\0".encode("utf-16-le")
    var = struct.pack("<HHH", 0, 4, 0) + var_key
    var += b"\0" * (-len(var) % 4) + struct.pack("<HH", language, 1200)
    return padding + head + fixed + b"VarFileInfo".ljust(32, b"\0") + var


class ProgramVersion(unittest.TestCase):
    def test_the_version_and_language_of_the_resource(self):
        for padding in (b"MZ", b"MZ\0\0", b"x" * 7):
            with self.subTest(padding=padding):
                data = version_resource((1, 2, 3, 4), 0x407, padding) + b"tail"
                self.assertEqual(wi.program_version(data), ("1.2.3.4", 0x407))

    def test_no_resource_or_a_broken_one_is_none(self):
        self.assertIsNone(wi.program_version(b"MZ" + b"\0" * 500))
        broken = version_resource((1, 0, 0, 0)).replace(struct.pack("<I", 0xFEEF04BD), b"\0\0\0\0")
        self.assertIsNone(wi.program_version(broken))


class Icon(unittest.TestCase):
    def test_one_32_bit_image_a_size_with_transparent_corners(self):
        data = wi.icon()
        self.assertEqual(wi.icon(), data)
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        self.assertEqual((reserved, kind, count), (0, 1, len(wi.ICON_SIZES)))
        for i, size in enumerate(wi.ICON_SIZES):
            w, h, _, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
            self.assertEqual((w, h, planes, bits), (size, size, 1, 32))
            header = struct.unpack_from("<IiiHHI", data, offset)
            self.assertEqual(header, (40, size, 2 * size, 1, 32, 0))
            mask_row = (size + 31) // 32 * 4
            self.assertEqual(length, 40 + 4 * size * size + mask_row * size)
            pixels = data[offset + 40:offset + 40 + 4 * size * size]
            # Bottom up: the first pixel is the bottom left corner, cut off.
            self.assertEqual(pixels[3], 0)
            self.assertEqual(pixels[4 * (size * size // 2 + size // 2) + 3], 255, "the middle is opaque")
            mask = data[offset + 40 + 4 * size * size:offset + length]
            self.assertEqual(mask[0] >> 7, 1, "the corner is transparent in the mask too")

    def test_png_of_it(self):
        png = wi.icon_png(32)
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(struct.unpack(">II", png[16:24]), (32, 32))


def compound_file(streams):
    """A version 3 compound file whose small streams live in the mini stream."""
    sector, mini = 512, 64
    ministream = b""
    minifat = []
    entries = [("Root Entry", 5, 0, 0)]
    for name, data in streams.items():
        start = len(ministream) // mini
        count = (len(data) + mini - 1) // mini
        minifat += [start + i + 1 for i in range(count - 1)] + [0xFFFFFFFE]
        ministream += data.ljust(count * mini, b"\0")
        entries.append((name, 2, start, len(data)))
    ministream = ministream.ljust((len(ministream) + sector - 1) // sector * sector, b"\0")
    mini_sectors = len(ministream) // sector
    # Sectors: 0 the FAT, 1 the directory, 2 the mini FAT, then the mini stream.
    fat = [0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFE] + [3 + i + 1 for i in range(mini_sectors - 1)] + [0xFFFFFFFE]
    entries[0] = ("Root Entry", 5, 3, len(ministream))
    directory = b""
    for name, kind, start, size in entries:
        encoded = (name + "\0").encode("utf-16-le")
        entry = bytearray(128)
        entry[:len(encoded)] = encoded
        struct.pack_into("<HB", entry, 0x40, len(encoded), kind)
        struct.pack_into("<III", entry, 0x44, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
        struct.pack_into("<II", entry, 0x74, start, size)
        directory += entry
    header = bytearray(512)
    header[:8] = bytes.fromhex("d0cf11e0a1b11ae1")
    struct.pack_into("<HHHH", header, 0x18, 0x3E, 3, 0xFFFE, 9)
    struct.pack_into("<H", header, 0x20, 6)
    struct.pack_into("<IIII", header, 0x2C, 1, 1, 0, 4096)
    struct.pack_into("<IIII", header, 0x3C, 2, 1, 0xFFFFFFFE, 0)
    difat = [0] + [0xFFFFFFFF] * 108
    struct.pack_into("<109I", header, 0x4C, *difat)
    sectors = [
        struct.pack(f"<{sector // 4}I", *(fat + [0xFFFFFFFF] * (sector // 4 - len(fat)))),
        directory.ljust(sector, b"\0"),
        struct.pack(f"<{sector // 4}I", *(minifat + [0xFFFFFFFF] * (sector // 4 - len(minifat)))),
    ]
    return bytes(header) + b"".join(sectors) + ministream


def summary_stream(revision, times):
    """A property set with a package code and the FILETIME properties given."""
    props = [(wi.PID_REVNUMBER, struct.pack("<II", wi.VT_LPSTR, len(revision) + 1) + revision.encode() + b"\0")]
    props += [(pid, struct.pack("<IQ", wi.VT_FILETIME, t)) for pid, t in times.items()]
    values = b""
    table = b""
    offset = 8 + 8 * len(props)
    for pid, value in props:
        value = value.ljust((len(value) + 3) // 4 * 4, b"\0")
        table += struct.pack("<II", pid, offset + len(values))
        values += value
    section = struct.pack("<II", 8 + len(table) + len(values), len(props)) + table + values
    header = struct.pack("<HHI16sI", 0xFFFE, 0, 0x00020006, b"\0" * 16, 1)
    return header + b"\xe0\x85\x9f\xf2\xf9\x4f\x68\x10\xab\x91\x08\x00\x2b\x27\xb3\xd9" + struct.pack("<I", 48) + section


class Summary(unittest.TestCase):
    def read(self, path):
        with open(path, "rb") as f:
            data = f.read()
        return bytes(data[o] for o in wi._stream_offsets(data, wi.SUMMARY))

    def test_package_code_and_times_written_in_place(self):
        old = "{" + "0" * 8 + "-0000-0000-0000-" + "0" * 12 + "}"
        new = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}"
        stream = summary_stream(old, {wi.PID_CREATE_DTM: 1, wi.PID_LASTSAVE_DTM: 2})
        other = b"another stream, left as it is" * 3
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "p.msi")
            with open(path, "wb") as f:
                f.write(compound_file({"\x05Other": other, wi.SUMMARY: stream}))
            with open(path, "rb") as f:
                before = f.read()
            wi.set_summary(path, new, 1700000000)
            with open(path, "rb") as f:
                after = f.read()
            self.assertEqual(len(before), len(after))
            written = self.read(path)
            self.assertEqual(written, stream.replace(old.encode(), new.encode())
                             .replace(struct.pack("<IQ", wi.VT_FILETIME, 1),
                                      struct.pack("<IQ", wi.VT_FILETIME, (1700000000 + 11644473600) * 10**7))
                             .replace(struct.pack("<IQ", wi.VT_FILETIME, 2),
                                      struct.pack("<IQ", wi.VT_FILETIME, (1700000000 + 11644473600) * 10**7)))
            data = after
            self.assertEqual(bytes(data[o] for o in wi._stream_offsets(data, "\x05Other")), other)

    def test_refuses_a_summary_without_its_times(self):
        stream = summary_stream("{" + "0" * 36 + "}", {wi.PID_CREATE_DTM: 1})
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "p.msi")
            with open(path, "wb") as f:
                f.write(compound_file({wi.SUMMARY: stream}))
            self.assertRaises(ValueError, wi.set_summary, path, "{" + "1" * 36 + "}", 0)

    def test_refuses_what_is_no_compound_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "p.msi")
            with open(path, "wb") as f:
                f.write(b"PK\3\4" + b"\0" * 600)
            self.assertRaises(ValueError, wi.set_summary, path, "{" + "1" * 36 + "}", 0)


class Manifests(unittest.TestCase):
    # The files are served elsewhere than the home page (SIXTEEN_REPOSITORY_URL).
    facts = {"version": "1.2.3", "description": "Writes 16", "homepage": "https://example.invalid/",
             "publishing": "https://mirror.example.invalid/s/",
             "publisher": "Some Holders", "licences": ["MIT", "ZPL-2.1"]}
    properties = {"ProductCode": "{P}", "UpgradeCode": "{U}", "ProductName": "sixteen",
                  "Manufacturer": "Some Holders", "ProductVersion": "1.2.3"}

    def test_yaml_is_block_yaml_with_quoted_strings(self):
        self.assertEqual(wm.yaml({"A": "x: y", "B": [1, {"C": "d", "E": ["f"]}], "G": True}),
                         'A: "x: y"\nB:\n  - 1\n  - C: "d"\n    E:\n      - "f"\nG: true')

    def test_winget_installers_per_machine_and_scope(self):
        files = wm.winget(self.facts, "1.2.3", {"x86": ("s-x86.msi", "ab" * 32, self.properties)})
        self.assertEqual(sorted(files), ["sixteen.sixteen.installer.yaml", "sixteen.sixteen.locale.en-US.yaml",
                                         "sixteen.sixteen.yaml"])
        installer = files["sixteen.sixteen.installer.yaml"]
        self.assertEqual(installer.count("- Architecture: \"x86\""), 2)
        self.assertIn('Scope: "user"', installer)
        self.assertIn('Scope: "machine"', installer)
        self.assertIn('InstallerUrl: "https://mirror.example.invalid/s/releases/1.2.3/s-x86.msi"', installer)
        self.assertIn('InstallerSha256: "' + "AB" * 32 + '"', installer)
        self.assertIn('Custom: "ALLUSERS=1"', installer)
        self.assertEqual(installer.count('InstallLocation: "INSTALLDIR=\\"<INSTALLPATH>\\""'), 2)
        self.assertIn('License: "MIT AND ZPL-2.1"', files["sixteen.sixteen.locale.en-US.yaml"])

    def test_scoop_per_machine(self):
        manifest = json.loads(wm.scoop(self.facts, "1.2.3", {"x64": ("sixteen-1.2.3-windows-x64.zip", "cd" * 32)}))
        self.assertEqual(manifest["architecture"], {"64bit": {
            "url": "https://mirror.example.invalid/s/releases/1.2.3/sixteen-1.2.3-windows-x64.zip", "hash": "cd" * 32,
            "extract_dir": "sixteen-1.2.3-windows-x64"}})
        self.assertEqual(manifest["license"], "MIT,ZPL-2.1")
        self.assertEqual(manifest["bin"], "bin\\sixteen.exe")


if __name__ == "__main__":
    unittest.main()
