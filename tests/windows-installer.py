#!/usr/bin/env python3
"""The Windows Installer package of this build, under Wine's msiexec.

    windows-installer.py user|machine CPACK BUILD_DIR WINE WINESERVER win32|win64

Packs the build's zip as the release does, makes its package and one of a
lower version with scripts/windows_installer.py, and in a Wine prefix of
the program's own machine, made and stopped by tests/wine-prefix.sh inside
this test's temporary folder, with a PATH of more than 2,000 characters
already set: installs the lower version silently, upgrades it to this
one, refuses the lower one over it, and removes it; per user, or for all
users (ALLUSERS=1). After each step: one uninstall entry, of the right
version; one PATH entry of its own, after the old ones, which are all
there in order; the folder's three files; and `cmd /c sixteen` writing
16 CR LF. After the removal none of them, and no file left. Wine hands a
process no more than 1,024 characters of a registry variable, where
Windows hands it all, so `cmd` is given the PATH the registry holds.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "..", "scripts", "windows_installer.py")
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


def lower_version(version):
    """A version below VERSION: its last field above zero taken down by one."""
    fields = [int(f) for f in version.split(".")]
    for i in reversed(range(len(fields))):
        if fields[i]:
            fields[i] -= 1
            return ".".join(map(str, fields))
    raise ValueError(f"no version is lower than {version}")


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

    def reg_query(self, key, *more):
        # A 64-bit prefix's `wine reg` is the 32-bit one, which sees the
        # 32-bit view of HKLM\Software: an x64 package writes the other.
        r = self.run("reg", "query", key, *more, *self.view)
        return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r", "")

    def value(self, key, name):
        _, out = self.reg_query(key, "/v", name)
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
        """DisplayName sixteen's entries, each a dict of its values, in both hives."""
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
        return [e for e in entries if e.get("DisplayName") == "sixteen"]

    def unix_path(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        return os.path.join(self.prefix, "drive_" + drive.lower(), *[p for p in rest.split("\\") if p])

    def files(self):
        """Every file under drive_c, by its path there."""
        root = os.path.join(self.prefix, "drive_c")
        found = set()
        for folder, _, names in os.walk(root):
            for name in names:
                found.add(os.path.relpath(os.path.join(folder, name), root))
        return found


def entries(path):
    # Wine 8's msi leaves a removed value's separator behind, an empty
    # entry that Windows' PATH search passes over; only entries count.
    return [e for e in (path or "").split(";") if e]


def main():
    if len(sys.argv) != 7 or sys.argv[1] not in ("user", "machine"):
        sys.exit(__doc__)
    scope, cpack, build, wine, wineserver, arch = sys.argv[1:]
    # INT and TERM end it through its finally, which stops its Wine (the
    # prefix's server lives until wine-prefix.sh stop ends it).
    sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
    import stopping
    stopping.handle()
    tmp = tempfile.mkdtemp()
    machine_wide = scope == "machine"
    # Every msiexec of an all-users test says ALLUSERS=1, its removal too:
    # Windows removes a product in the context it was installed in, where
    # Wine 8's msiexec /x takes the user's unless told.
    options = ["ALLUSERS=1"] if machine_wide else []
    env_key = SYSTEM_ENV if machine_wide else USER_ENV
    w = None
    try:
        print("packing the zip ...", flush=True)
        packed = os.path.join(tmp, "packed")
        r = subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "ZIP", "-B", packed],
                           capture_output=True, text=True)
        if r.returncode:
            bad("cpack failed", r.stdout + r.stderr)
            return 1
        zips = [f for f in os.listdir(packed) if f.endswith(".zip")]
        version = re.match(r"sixteen-([0-9.]+)-windows-", zips[0]).group(1)
        lower = lower_version(version)
        maker_env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", TMPDIR=tmp)
        msis = {}
        for name, v in (("current", version), ("lower", lower)):
            msis[name] = os.path.join(tmp, f"{name}.msi")
            subprocess.run([sys.executable, MAKER, "--version", v, "-o", msis[name], os.path.join(packed, zips[0])],
                           check=True, env=maker_env)
        again = os.path.join(tmp, "again.msi")
        subprocess.run([sys.executable, MAKER, "-o", again, os.path.join(packed, zips[0])], check=True, env=maker_env)
        with open(again, "rb") as a, open(msis["current"], "rb") as b:
            expect(a.read() == b.read(), "the package made again is the same bytes")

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
        files_before = w.files()

        def msiexec(what, *args):
            log = os.path.join(tmp, f"{what}.log")
            r = w.run("msiexec", *args, "/qn", *options, "/l*v", log)
            with open(log, "rb") as f:
                return r.returncode, f.read().decode("utf-8", "replace")

        def state(what, installed_version):
            """The uninstall entries, PATH, files and program after WHAT."""
            found = w.uninstall_entries()
            path = w.value(env_key, "PATH")
            ours = [e for e in entries(path) if e not in entries(old)]
            kept = [e for e in entries(path) if e in entries(old)]
            expect(kept == entries(old), f"{what}: the {len(entries(old))} old PATH entries all there, in order",
                   f"now: {path}")
            if installed_version is None:
                expect(not found, f"{what}: no uninstall entry", found)
                expect(not ours, f"{what}: no PATH entry of its own", ours)
                return None
            if not expect(len(found) == 1, f"{what}: one uninstall entry", found):
                return None
            entry = found[0]
            expect(entry.get("DisplayVersion") == installed_version,
                   f"{what}: the uninstall entry shows version {installed_version}", entry)
            for name in ("Publisher", "URLInfoAbout", "HelpLink", "Comments"):
                expect(entry.get(name), f"{what}: the uninstall entry has its {name}: {entry.get(name)}", entry)
            expect(len(ours) == 1, f"{what}: one PATH entry of its own, last: {ours}", path)
            if len(ours) != 1:
                return None
            folder = ours[0]
            expected = r"C:\Program Files\sixteen" if machine_wide else r"\AppData\Local\Programs\sixteen"
            expect(folder.rstrip("\\").endswith(expected), f"{what}: the folder on PATH is ...{expected}", folder)
            expect(entries(path)[-1] == folder, f"{what}: it comes after the old entries", path)
            installed = sorted(os.listdir(w.unix_path(folder))) if os.path.isdir(w.unix_path(folder)) else []
            expect(installed == ["LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "sixteen.exe"],
                   f"{what}: the folder holds the program and its licences", installed)
            # A new session's PATH: the system's, then the user's, as the
            # registry holds them. Wine hands a process no more of a
            # registry variable than 1,024 characters (Windows hands it all),
            # so the test gives it to cmd itself.
            session = ";".join(entries(w.value(SYSTEM_ENV, "PATH")) +
                               ([] if machine_wide else entries(w.value(USER_ENV, "PATH"))))
            r = w.run("cmd", "/c", f"set PATH={session}&&sixteen")
            expect(r.stdout == b"16\r\n" and r.stderr == b"" and r.returncode == 0,
                   f"{what}: cmd /c sixteen writes 16 CR LF",
                   f"status {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr[:400]!r}")
            return folder

        status, log = msiexec("install-lower", "/i", msis["lower"])
        expect(status == 0, f"{lower} installs silently (status {status})", log[-2000:])
        state(f"{lower} installed", lower)

        status, log = msiexec("upgrade", "/i", msis["current"])
        expect(status == 0, f"{version} installs over {lower} (status {status})", log[-2000:])
        folder = state(f"upgraded to {version}", version)

        status, log = msiexec("downgrade", "/i", msis["lower"])
        expect(status == INSTALL_FAILURE, f"{lower} over {version} is refused (status {status})", log[-2000:])
        expect("WIX_DOWNGRADE_DETECTED" in log, "the refusal is the downgrade's", log[-2000:])
        state(f"{lower} refused", version)

        status, log = msiexec("uninstall", "/x", msis["current"])
        expect(status == 0, f"msiexec /x removes it (status {status})", log[-2000:])
        state("removed", None)
        if folder:
            expect(not os.path.exists(w.unix_path(folder)), f"removed: {folder} is gone")
        left = sorted(w.files() - files_before)
        expect(not left, "removed: no file left that the installs made", "\n".join(left))
    finally:
        if w is not None:
            r = subprocess.run(["sh", os.path.join(HERE, "wine-prefix.sh"), "stop", w.prefix, w.runtime, wineserver],
                               env=w.env_without_prefix(), capture_output=True, text=True)
            print(r.stdout, end="")
            if r.returncode:
                bad("the prefix's Wine processes ended", r.stdout + r.stderr)
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{failures} failed")
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
