#!/usr/bin/env python3
"""The Windows Installer package of this build, under Wine's msiexec.

    windows-installer.py user|machine CPACK BUILD_DIR WINE WINESERVER win32|win64 SOURCE PRESET
        [--releases FIRST SECOND]

Packs the build's zip as the release does and makes its package with
scripts/windows_installer.py; builds the next version from a copy of
SOURCE raised to it (tests/build-at-version.sh, with PRESET), packs it
and makes its package, so that an upgrade installs that version's own
program; and makes this build's package again at packaging revision 2.
In a Wine prefix of the program's own machine, made and stopped by
tests/wine-prefix.sh inside this test's temporary folder, with a PATH of
more than 2,000 characters already set, per user or for all users
(ALLUSERS=1): installs this version silently into the default folder,
upgrades it to the next one, refuses this one over it and removes it;
installs this version into a folder of its own (INSTALLDIR=), upgrades
it with no INSTALLDIR, which must keep that folder, and removes it;
installs with winget's InstallLocation switch, on the command line
winget gives msiexec, and removes it; installs this version and then its
packaging revision 2, which must replace it, and removes that. After each
step: one uninstall entry, of the right product, version, name, links and
InstallLocation, and no other product of ours registered; the product's
icon; the folder recorded under HKMU (in the 64-bit view alone for x64);
PATH exactly as the registry holds it, the old entries in order and then
the folder; the folder's three files, its program byte for byte the one
of the version installed, whose version resource holds that version's
four numbers; and `cmd /c sixteen` writing 16 CR LF. After a removal none
of them, and at the end no file and no folder of its own in the profile.
Each package's File table gives its program's version, and its Upgrade
table replaces every version up to its own inclusive and detects the
higher ones alone. The x64 package's components and searches must be
64-bit.

With --releases, this version and the next are two releases' own zips and
packages, of the release folders FIRST and SECOND, as CI cuts them: the
same steps upgrade from the one to the other.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "..", "scripts", "windows_installer.py")
BUILD_AT_VERSION = os.path.join(HERE, "build-at-version.sh")
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import versions  # noqa: E402
import windows_installer  # noqa: E402
import windows_manifests  # noqa: E402
USER_ENV = r"HKCU\Environment"
SYSTEM_ENV = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
# msiexec's status for a failed install (ERROR_INSTALL_FAILURE), as a
# Unix exit status keeps it.
INSTALL_FAILURE = 1603 % 256

# A line that Wine itself writes when a process loses its server or
# cannot reach one.
WINE_TROUBLE = re.compile(rb"^(?:wine client error|wine: |wineserver: ).*$", re.M)

failures = 0


def ok(what):
    print(f"ok: {what}", flush=True)


def bad(what, detail=""):
    global failures
    failures += 1
    print(f"FAIL: {what}", flush=True)
    for line in str(detail).splitlines():
        print(f"  {line}")


def expect(condition, what, detail=""):
    if condition:
        ok(what)
    else:
        bad(what, detail)
    return condition


def higher_version(version):
    """The next version: its patch number raised by one, the last field
    that Windows Installer compares."""
    major, minor, patch = versions.numbers(version)
    return f"{major}.{minor}.{patch + 1}"


class Wine:
    def __init__(self, tmp, arch, wine):
        self.tmp, self.wine = tmp, wine
        self.view = ["/reg:64"] if arch == "win64" else []
        self.prefix = os.path.join(tmp, "prefix")
        self.runtime = os.path.join(tmp, "runtime")
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        self.cwd = os.path.join(tmp, "empty")
        os.makedirs(self.cwd)
        # Wine and what it starts keep to the temporary folder, and make
        # no menu entries or file associations for the user. No TMPDIR:
        # Wine 10 crashes in wineboot with one set, and Windows programs
        # take their temporary folder from the prefix.
        env = {k: v for k, v in os.environ.items() if k != "TMPDIR"}
        self.env = dict(env, WINEPREFIX=self.prefix, XDG_RUNTIME_DIR=self.runtime, WINEARCH=arch,
                        WINEDEBUG="-all", HOME=home,
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                        WINEDLLOVERRIDES="winemenubuilder.exe=d")

    def env_without_prefix(self):
        return {k: v for k, v in self.env.items() if k != "WINEPREFIX"}

    def run(self, *args):
        r = subprocess.run([self.wine, *args], env=self.env, cwd=self.cwd, capture_output=True)
        # Wine's own complaints (a process that lost its server, a loader
        # that could not start one) fail the step where they happen: a
        # `reg query` that dies so reads as a value that is not there.
        trouble = WINE_TROUBLE.findall(r.stderr)
        if trouble:
            bad(f"wine {' '.join(args)[:200]}: Wine itself failed (status {r.returncode})",
                b"\n".join(trouble).decode("utf-8", "replace"))
        return r

    def reg_query(self, key, *more, view=None):
        # A 64-bit prefix's `wine reg` is the 32-bit one, which sees the
        # 32-bit view of HKLM\Software: an x64 package writes the other.
        r = self.run("reg", "query", key, *more, *(self.view if view is None else view))
        return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r", "")

    def value(self, key, name, view=None):
        _, out = self.reg_query(key, "/v", name, view=view)
        for line in out.splitlines():
            m = re.match(r"^    (\S+)    (REG_\w+)    ?(.*)$", line)
            if m and m.group(1).lower() == name.lower():
                return m.group(3)
        return None

    def set_value(self, key, name, kind, data):
        r = self.run("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f", *self.view)
        if r.returncode:
            raise RuntimeError(f"reg add {key} {name}: {r.stdout!r} {r.stderr!r}")

    def uninstall_entries(self):
        """sixteen's entries, each a dict of its values, in both hives."""
        entries = []
        for hive in ("HKLM", "HKCU"):
            _, out = self.reg_query(f"{hive}\\{UNINSTALL}", "/s")
            entry = None
            for line in out.splitlines():
                if line.startswith("HKEY_"):
                    entry = {"key": line}
                    entries.append(entry)
                    continue
                m = re.match(r"^    (\S+)    (REG_\w+)    ?(.*)$", line)
                if m and entry is not None:
                    entry[m.group(1)] = m.group(3)
        return [e for e in entries if e.get("DisplayName", "").startswith("sixteen")]

    def windows_path(self, unix_path):
        # Wine's drive Z: is the root of the Unix file system.
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    def unix_path(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        return os.path.join(self.prefix, "drive_" + drive.lower(), *[p for p in rest.split("\\") if p])

    def files(self, folders=False):
        """Every file (or folder) under drive_c, by its path there."""
        root = os.path.join(self.prefix, "drive_c")
        found = set()
        for folder, subfolders, names in os.walk(root):
            for name in (subfolders if folders else names):
                found.add(os.path.relpath(os.path.join(folder, name), root))
        return found


class PathModel:
    """What PATH must hold after each step: the old entries in order, then
    the folder of the install, if any, as the registry holds them. Wine 8's
    RemoveEnvironmentStrings takes out the folder but leaves its separator,
    an empty entry where it was, which Windows does not: the registry may
    hold either, and nothing else, so an empty entry the package made
    itself still fails."""

    def __init__(self, old):
        self.windows = old.split(";")
        self.wine = list(self.windows)

    def install(self, folder):
        self.windows.append(folder)
        self.wine.append(folder)

    def remove(self, folder):
        self.windows.remove(folder)
        self.wine[self.wine.index(folder)] = ""

    def judge(self, path):
        """'windows' or 'wine' for the model PATH matches, else None."""
        found = (path or "").split(";")
        if found == self.windows:
            return "windows"
        if found == self.wine:
            return "wine"
        return None


def squished(code):
    """A product code as Windows Installer's keys name it: each of its
    first three groups reversed, then each byte's two digits swapped."""
    digits = code.strip("{}").replace("-", "")
    groups = [digits[:8][::-1], digits[8:12][::-1], digits[12:16][::-1]]
    return "".join(groups) + "".join(digits[i + 1] + digits[i] for i in range(16, 32, 2))


def msi_table(path, table):
    out = subprocess.run(["msiinfo", "export", path, table], check=True, capture_output=True, text=True).stdout
    return [row.split("\t") for row in out.splitlines()[3:]]


def msi_properties(path):
    out = subprocess.run(["msiinfo", "export", path, "Property"], check=True, capture_output=True,
                         text=True).stdout
    return dict(row.split("\t", 1) for row in out.splitlines()[3:] if "\t" in row)


def package_code(path):
    """The package code of the summary information (its revision number)."""
    out = subprocess.run(["msiinfo", "suminfo", path], check=True, capture_output=True, text=True).stdout
    found = re.search(r"^Revision number \(UUID\): (\S+)$", out, re.M)
    return found.group(1) if found else None


class Stop(Exception):
    """A step that the rest cannot go on without failed."""

    def __init__(self, what, detail=""):
        super().__init__(what)
        self.what, self.detail = what, detail


def msi_icon(path):
    """The bytes of the package's product icon, from its Icon table's stream."""
    with tempfile.TemporaryDirectory() as tmp:
        name = msi_properties(path)["ARPPRODUCTICON"]
        out = os.path.join(tmp, "icon")
        with open(out, "wb") as f:
            subprocess.run(["msiinfo", "extract", path, f"Icon.{name}"], check=True, stdout=f)
        with open(out, "rb") as f:
            return f.read()


def main():
    releases = None
    if len(sys.argv) == 12 and sys.argv[9] == "--releases" and sys.argv[1] in ("user", "machine"):
        # msiexec runs in a folder of its own: the paths it is given are whole.
        releases = [os.path.abspath(p) for p in sys.argv[10:]]
    elif len(sys.argv) != 9 or sys.argv[1] not in ("user", "machine"):
        sys.exit(__doc__)
    scope, cpack, build, wine, wineserver, arch, source, preset = sys.argv[1:9]
    if not preset:
        print("FAIL: the tree was configured without a preset (SIXTEEN_PRESET): the next version is "
              "built with the tree's own preset; configure with cmake --preset")
        return 1
    # INT and TERM end it through its finally, which stops its Wine (the
    # prefix's server lives until wine-prefix.sh stop ends it).
    sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
    import stopping
    stopping.handle()
    tmp = tempfile.mkdtemp()
    machine_wide = scope == "machine"
    machine = "x64" if arch == "win64" else "x86"
    # Every msiexec of an all-users test says ALLUSERS=1, its removal too:
    # Windows removes a product in the context it was installed in, where
    # Wine 8's msiexec /x takes the user's unless told.
    options = ["ALLUSERS=1"] if machine_wide else []
    env_key = SYSTEM_ENV if machine_wide else USER_ENV
    # Where the components' key paths lie, the folder among them: HKMU is
    # the machine's hive in a per-machine install, the user's in the other.
    remembered = ("HKLM\\" if machine_wide else "HKCU\\") + windows_installer.registry_key(machine)
    products = r"HKLM\Software\Classes\Installer\Products" if machine_wide else \
        r"HKCU\Software\Microsoft\Installer\Products"
    default = r"C:\Program Files\sixteen" + "\\" if machine_wide else None
    w = None
    try:
        # Revision 1 unless a package says otherwise: the test's own.
        maker_env = {k: v for k, v in os.environ.items() if k != "SIXTEEN_PACKAGE_REVISION"}
        maker_env.update(SOURCE_DATE_EPOCH="1700000000", TMPDIR=tmp)

        def pack(what, build_dir):
            """The zip of BUILD_DIR, packed as the release packs it."""
            print(f"packing the zip of {what} ...", flush=True)
            packed = os.path.join(tmp, f"packed-{what}")
            r = subprocess.run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-G", "ZIP",
                                "-B", packed], capture_output=True, text=True, env=maker_env)
            if r.returncode:
                raise Stop(f"cpack of {what} failed", r.stdout + r.stderr)
            zips = [f for f in os.listdir(packed) if f.endswith(".zip")]
            if len(zips) != 1:
                raise Stop(f"cpack of {what} made not one zip: {zips}")
            return os.path.join(packed, zips[0])

        def make(name, zip_path, maker=MAKER, revision=None):
            out = os.path.join(tmp, f"{name}.msi")
            env = dict(maker_env, SIXTEEN_PACKAGE_REVISION=str(revision)) if revision else maker_env
            r = subprocess.run([sys.executable, maker, "-o", out, zip_path], capture_output=True, text=True, env=env)
            print(r.stdout, end="", flush=True)
            if r.returncode:
                raise Stop(f"the package {name} was not made", r.stdout + r.stderr)
            return out

        def version_of(zip_path):
            return re.match(r"sixteen-([0-9.]+)-windows-", os.path.basename(zip_path)).group(1)

        if releases:
            # Two releases' own zips and packages, the first and the next.
            def released(dist, ending):
                found = [os.path.join(dist, f) for f in sorted(os.listdir(dist))
                         if re.fullmatch(rf"sixteen-[0-9.]+-windows-{machine}\.{ending}", f)]
                if len(found) != 1:
                    raise Stop(f"{dist} holds not one {machine} .{ending}: {found}")
                return found[0]
            zips = {"current": released(releases[0], "zip"), "higher": released(releases[1], "zip")}
            msis = {"current": released(releases[0], "msi"), "higher": released(releases[1], "msi")}
            version, higher = version_of(zips["current"]), version_of(zips["higher"])
        else:
            zips = {"current": pack("this build", build)}
            version = version_of(zips["current"])
            higher = higher_version(version)
            # The next version's own program: the source raised to it and built.
            built = os.path.join(tmp, "higher")
            r = subprocess.run(["sh", BUILD_AT_VERSION, source, preset, higher, "+1", built],
                               capture_output=True, text=True, env=maker_env)
            print(r.stdout, end="", flush=True)
            if r.returncode:
                raise Stop(f"{preset} at {higher} was not built", r.stdout + r.stderr)
            zips["higher"] = pack(higher, os.path.join(built, "source", "build", preset))
            msis = {"current": make("current", zips["current"]),
                    # Made by the next version's own tree, as its release would be.
                    "higher": make("higher", zips["higher"],
                                   os.path.join(built, "source", "scripts", "windows_installer.py"))}
            again = make("again", zips["current"])
            with open(again, "rb") as a, open(msis["current"], "rb") as b:
                expect(a.read() == b.read(), "the package made again is the same bytes")
        # A packaging-only fix of this version.
        zips["revision"] = zips["current"]
        msis["revision"] = make("revision", zips["current"], revision=2)

        # Each package's facts, by its name: what the install must show.
        packages = {}
        for name, msi in msis.items():
            props = msi_properties(msi)
            program = windows_installer.members(zips[name])["sixteen.exe"]
            wanted = versions.forms(props["ProductVersion"])["exe file version"]
            packages[name] = {"properties": props, "version": props["ProductVersion"], "program": program,
                              "program version": wanted, "icon": msi_icon(msi)}
            files = {row[0]: row[4] for row in msi_table(msi, "File")}
            expect(files.get("sixteen.exe") == wanted,
                   f"{name}: the File table gives the program version {wanted}", files)
            # ICE03: each long name beside its 8.3 short name, each short
            # name one of its folder's alone.
            names = [row[2] for row in msi_table(msi, "File")]
            names += [row[2] for row in msi_table(msi, "Directory") if row[2] not in (".", "SourceDir")]
            long_alone = [n for n in names if not windows_installer.SHORT.fullmatch(n.split("|")[0])
                          or ("|" in n and windows_installer.SHORT.fullmatch(n.split("|")[1]))]
            expect(names and not long_alone and any("|" in n for n in names),
                   f"{name}: every long name of its File and Directory tables is SHORT|long", long_alone)
            shorts = [n.split("|")[0].upper() for n in names]
            expect(len(set(shorts)) == len(shorts), f"{name}: no two short names alike", shorts)
            found = windows_installer.program_version(program)
            expect(found and found[0] == wanted, f"{name}: its zip's program's version resource says {wanted}", found)
            problems = windows_installer.upgrade_problems(
                windows_installer.table_rows(msi, "Upgrade"), props["ProductVersion"],
                windows_installer.UPGRADE_CODES[machine])
            expect(not problems, f"{name}: the Upgrade table replaces every version up to {props['ProductVersion']} "
                   "inclusive and detects the higher ones alone", "\n".join(problems))
        expect(packages["current"]["version"] == version and packages["higher"]["version"] == higher,
               f"the packages are of {version} and {higher}",
               {name: p["version"] for name, p in packages.items()})
        expect(packages["higher"]["program"] != packages["current"]["program"],
               f"{higher}'s program is its own build, not this one's")
        current, revised = packages["current"]["properties"], packages["revision"]["properties"]
        expect(revised["ProductVersion"] == current["ProductVersion"],
               f"the packaging revision 2 keeps ProductVersion {current['ProductVersion']}")
        expect(current["ProductCode"] == windows_installer.product_code(version, machine)
               and revised["ProductCode"] == windows_installer.product_code(version, machine, 2)
               and revised["ProductCode"] != current["ProductCode"],
               f"the packaging revision 2 is a product of its own: {revised['ProductCode']}, "
               f"revision 1's {current['ProductCode']}")
        codes = {name: package_code(msi) for name, msi in msis.items()}
        expect(len(set(codes.values())) == len(codes), "each package has a package code of its own", codes)
        expect(current["ProductName"].endswith(f" ({machine})"),
               f"the product's name tells its machine: {current['ProductName']}")
        # msidbComponentAttributes64bit, and the searches' msidbLocatorType64bit,
        # exactly in the x64 package.
        attributes = {row[0]: int(row[3]) for row in msi_table(msis["current"], "Component")}
        expect(all(bool(a & 256) == (machine == "x64") for a in attributes.values()),
               f"the components are {'64' if machine == 'x64' else '32'}-bit: {attributes}")
        locators = {row[0]: int(row[4]) for row in msi_table(msis["current"], "RegLocator")}
        expect(locators and all(bool(t & 16) == (machine == "x64") for t in locators.values()),
               f"the folder's searches read the {'64' if machine == 'x64' else '32'}-bit view: {locators}")

        w = Wine(tmp, arch, wine)
        # wine-prefix.sh hands the prefix to Wine itself and waits for every
        # process that names it: its own environment must not.
        subprocess.run(["sh", os.path.join(HERE, "wine-prefix.sh"), "make", w.prefix, w.runtime, arch, wine, wineserver],
                       check=True, env=w.env_without_prefix())

        # A long PATH, of tools in folders of their own, before the install.
        system_path = w.value(SYSTEM_ENV, "PATH")
        tools = ";".join(f"C:\\tools\\long-folder-name-{i:03d}\\bin" for i in range(70))
        if machine_wide:
            old = system_path + ";" + tools
            w.set_value(SYSTEM_ENV, "PATH", "REG_EXPAND_SZ", old)
        else:
            old = tools
            w.set_value(USER_ENV, "PATH", "REG_SZ", old)
        expect(len(old) > 2000, f"the {scope}'s PATH holds {len(old)} characters before the install")
        model = PathModel(old)
        files_before = w.files()
        folders_before = w.files(folders=True)
        if default is None:
            default = w.run("cmd", "/c", "echo %LOCALAPPDATA%").stdout.decode().strip() + "\\Programs\\sixteen\\"

        def msiexec(what, *args):
            log = os.path.join(tmp, f"{what}.log")
            r = w.run("msiexec", *args, "/qn", *options, "/l*v", log)
            with open(log, "rb") as f:
                return r.returncode, f.read().decode("utf-8", "replace")

        def winget_install(what, location):
            """msiexec as winget starts it for `winget install --location`:
            its silent switches, then the manifest's InstallLocation switch
            with the location put in, and the scope's Custom switch, on one
            command line that Wine hands on as it is (a batch file's line)."""
            log = os.path.join(tmp, f"{what}.log")
            line = " ".join([f'msiexec /i "{w.windows_path(msis["current"])}" /quiet /norestart',
                             f'/log "{w.windows_path(log)}"',
                             windows_manifests.INSTALL_LOCATION.replace("<INSTALLPATH>", location), *options])
            batch = os.path.join(tmp, f"{what}.cmd")
            with open(batch, "w", newline="\r\n") as f:
                f.write(f"@{line}\nexit /b %ERRORLEVEL%\n")
            r = w.run("cmd", "/c", w.windows_path(batch))
            with open(log, "rb") as f:
                return r.returncode, f.read().decode("utf-8", "replace")

        def run_by_name(what, path):
            """cmd /c sixteen in a new session's PATH: the system's, then the
            user's, as the registry holds them. Wine hands a process no more
            of a registry variable than 1,024 characters (Windows hands it
            all), so the test gives it to cmd itself; Wine's cmd stops
            searching PATH at an empty entry, so Wine's own leftovers (see
            PathModel) are left out of it, and only those."""
            # A PATH not read fails the checks of PATH and cmd, not the run.
            system = w.value(SYSTEM_ENV, "PATH") or ""
            session = system if machine_wide else system + ";" + (w.value(USER_ENV, "PATH") or "")
            if model.judge(path) == "wine":
                print("note: Wine's RemoveEnvironmentStrings left the removed entries' separators; "
                      "cmd is given PATH without those empty entries", flush=True)
                session = ";".join(e for e in session.split(";") if e)
            r = w.run("cmd", "/c", f"set PATH={session}&&sixteen")
            expect(r.stdout == b"16\r\n" and r.stderr == b"" and r.returncode == 0,
                   f"{what}: cmd /c sixteen writes 16 CR LF",
                   f"status {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr[:400]!r}")

        # The profile's folders that the installs made. Windows Installer
        # removes none by itself: the package's RemoveFile rows do. Its own
        # folder for a per-user product's icon (AppData\Roaming\Microsoft\Installer)
        # stays, emptied: the check of the files at the end covers what was in it.
        def profile_folders_left():
            users = os.path.join("users", "")
            return sorted(f for f in w.files(folders=True) - folders_before
                          if f.startswith(users) and not f.endswith(os.path.join("Microsoft", "Installer")))

        def registered():
            """Which of our packages' products Windows Installer holds."""
            _, out = w.reg_query(products)
            keys = {line.rsplit("\\", 1)[-1].upper() for line in out.splitlines() if line.startswith("HKEY_")}
            return sorted(name for name, p in packages.items()
                          if squished(p["properties"]["ProductCode"]).upper() in keys)

        def state(what, package, folder):
            """The uninstall entry, the folder recorded, PATH, files and
            program after WHAT, with FOLDER (ending in \\) holding PACKAGE
            (a name of msis) or, with none, removed."""
            found = w.uninstall_entries()
            path = w.value(env_key, "PATH")
            verdict = model.judge(path)
            how = {"windows": "as Windows leaves it", "wine": "with Wine's leftover separators",
                   None: "neither"}[verdict]
            expect(verdict, f"{what}: PATH is the old entries in order, then the folder "
                   f"{'if installed' if package else 'no more'} ({how})",
                   f"now:      {path}\nexpected: {';'.join(model.windows)}\n"
                   f"or, with Wine's leftover separators: {';'.join(model.wine)}")
            key_status, key_out = w.reg_query(remembered)
            held = registered()
            if package is None:
                expect(not found, f"{what}: no uninstall entry", found)
                expect(not held, f"{what}: no product of ours registered", held)
                expect(key_status != 0, f"{what}: no key {remembered}", key_out)
                expect(not os.path.exists(w.unix_path(folder)), f"{what}: {folder} is gone")
                left = profile_folders_left()
                expect(not left, f"{what}: no folder left in the profile", "\n".join(left))
                return
            installed_version = packages[package]["version"]
            properties = packages[package]["properties"]
            product = properties["ProductCode"]
            expect(held == [package], f"{what}: the one product registered is {package}'s, {product}", held)
            if not expect(len(found) == 1, f"{what}: one uninstall entry", found):
                return
            entry = found[0]
            expect(entry["key"].upper().endswith("\\" + product), f"{what}: the uninstall entry is {product}'s",
                   entry["key"])
            expect(entry.get("DisplayVersion") == installed_version,
                   f"{what}: the uninstall entry shows version {installed_version}", entry)
            expect(entry.get("DisplayName") == properties["ProductName"],
                   f"{what}: the uninstall entry is named {properties['ProductName']}", entry)
            for name, wanted in (("Publisher", properties["Manufacturer"]),
                                 ("URLInfoAbout", properties["ARPURLINFOABOUT"]),
                                 ("URLUpdateInfo", properties["ARPURLUPDATEINFO"]),
                                 ("Comments", properties["ARPCOMMENTS"]),
                                 ("InstallLocation", folder),
                                 ("HelpLink", folder + "LICENSE.txt")):
                expect(entry.get(name) == wanted, f"{what}: the uninstall entry's {name} is {wanted}", entry)
            # Add/Remove Programs shows an MSI's product icon, which
            # PublishProduct puts in a folder of Windows Installer's own.
            shown = w.value(products + "\\" + squished(product), "ProductIcon") or ""
            shown_path = w.unix_path(shown) if ":" in shown else ""
            expect(os.path.isfile(shown_path) and open(shown_path, "rb").read() == packages[package]["icon"],
                   f"{what}: the product's icon {shown} is the package's", shown)
            expect(w.value(remembered, "InstallDir") == folder, f"{what}: {remembered} holds the folder")
            # The user's Software key is one for both views; the machine's
            # has a 32-bit one of its own, which a 64-bit component leaves.
            if machine == "x64" and machine_wide:
                status, out = w.reg_query(remembered, view=["/reg:32"])
                expect(status != 0, f"{what}: the 64-bit components wrote the 64-bit view alone", out)
            installed = sorted(os.listdir(w.unix_path(folder))) if os.path.isdir(w.unix_path(folder)) else []
            expect(installed == ["LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "sixteen.exe"],
                   f"{what}: {folder} holds the program and its licences", installed)
            program = os.path.join(w.unix_path(folder), "sixteen.exe")
            if os.path.isfile(program):
                with open(program, "rb") as f:
                    data = f.read()
                expect(data == packages[package]["program"],
                       f"{what}: sixteen.exe is {installed_version}'s own program, byte for byte")
                found_version = windows_installer.program_version(data)
                wanted = packages[package]["program version"]
                expect(found_version and found_version[0] == wanted,
                       f"{what}: sixteen.exe's version resource says {wanted}", found_version)
            run_by_name(what, path)

        def step(what, status, log, package, folder):
            # [INSTALLDIR] ends in a backslash, and the Environment row
            # puts it on PATH as it is.
            expect(status == 0, f"{what} (status {status})", log[-2000:])
            model.install(folder)
            state(what, package, folder)

        def remove(what, package, folder):
            status, log = msiexec(what, "/x", msis[package])
            expect(status == 0, f"{what}: msiexec /x removes it (status {status})", log[-2000:])
            model.remove(folder)
            state(what, None, folder)

        # The default folder, an upgrade into it, a downgrade refused.
        status, log = msiexec("install", "/i", msis["current"])
        step(f"{version} installs silently into {default}", status, log, "current", default)
        status, log = msiexec("upgrade", "/i", msis["higher"])
        model.remove(default)
        step(f"{higher} installs over {version}", status, log, "higher", default)
        status, log = msiexec("downgrade", "/i", msis["current"])
        expect(status == INSTALL_FAILURE, f"{version} over {higher} is refused (status {status})", log[-2000:])
        expect("WIX_DOWNGRADE_DETECTED" in log, "the refusal is the downgrade's", log[-2000:])
        state(f"{version} refused", "higher", default)
        remove("removed", "higher", default)

        # A folder of one's own, kept by a plain upgrade.
        custom = "C:\\Tools\\sixteen\\"
        status, log = msiexec("install-custom", "/i", msis["current"], f"INSTALLDIR={custom}")
        step(f"{version} installs into INSTALLDIR={custom}", status, log, "current", custom)
        status, log = msiexec("upgrade-custom", "/i", msis["higher"])
        model.remove(custom)
        step(f"{higher} over it, with no INSTALLDIR, keeps {custom}", status, log, "higher", custom)
        expect(not os.path.exists(w.unix_path(default)), f"the upgrade made no {default}")
        remove("removed from its own folder", "higher", custom)

        # winget install --location.
        location = "C:\\Winget Tools\\sixteen"
        status, log = winget_install("winget", location)
        step(f"winget's InstallLocation switch installs into {location}", status, log, "current", location + "\\")
        remove("removed after winget", "current", location + "\\")

        # A packaging-only fix: the same version, another product, which
        # replaces the one installed rather than going beside it.
        status, log = msiexec("install-revision-1", "/i", msis["current"])
        step(f"{version} installs again into {default}", status, log, "current", default)
        status, log = msiexec("revision-2", "/i", msis["revision"])
        model.remove(default)
        step(f"{version}'s packaging revision 2 replaces revision 1", status, log, "revision", default)
        remove("revision 2 removed", "revision", default)

        left = sorted(w.files() - files_before)
        expect(not left, "at the end: no file left that the installs made", "\n".join(left))
        left = profile_folders_left()
        expect(not left, "at the end: no folder left in the profile", "\n".join(left))
    except Stop as stop:
        bad(stop.what, stop.detail)
    finally:
        # Stopped, the reader of its output may be gone (ctest exits at once
        # on TERM): the folder goes even when printing fails, and a signal
        # that comes now waits for the cleanup.
        with stopping.deferred():
            try:
                if w is not None:
                    r = subprocess.run(["sh", os.path.join(HERE, "wine-prefix.sh"), "stop", w.prefix, w.runtime,
                                        wineserver], env=w.env_without_prefix(), capture_output=True, text=True)
                    print(r.stdout, end="")
                    if r.returncode:
                        bad("the prefix's Wine processes ended", r.stdout + r.stderr)
            finally:
                shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{failures} failed")
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
