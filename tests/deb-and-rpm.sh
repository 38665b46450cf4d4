#!/bin/sh
# Packs a build of sixteen as CPack packs a release (archive, .deb, .rpm)
# and checks each package: its name and architecture against the program's
# ELF header, lintian and rpmlint with nothing to say beyond the overrides
# and filters in packaging/, the .deb's copyright file (machine-readable,
# the project's licence and every notice the build carries), and a real
# install into an empty root where the program, identical to the
# archive's, writes its line, then a removal that leaves no file behind.
#
#   deb-and-rpm.sh CPACK READELF BUILD_DIR [EMULATOR...]
set -eu

if [ $# -lt 3 ]; then
	echo "usage: $0 CPACK READELF BUILD_DIR [EMULATOR...]" >&2
	exit 2
fi
cpack=$1 readelf=$2 build=$3
shift 3
emulator=$*
here=$(cd "$(dirname "$0")" && pwd)
packaging=$here/../packaging

# Debian's python3-debian serves /usr/bin/python3, whichever python3
# comes first on PATH.
python=/usr/bin/python3
missing=
for tool in dpkg:dpkg dpkg-deb:dpkg lintian:lintian rpm:rpm rpmlint:rpmlint; do
	command -v "${tool%%:*}" >/dev/null || missing="$missing ${tool#*:}"
done
"$python" -c 'import debian.copyright' 2>/dev/null || missing="$missing python3-debian"
if [ -n "$missing" ]; then
	echo "FAIL: the package checks need (Debian:$missing); scripts/install-deps.sh installs them"
	exit 1
fi
# Installing into a root of its own needs root, or a user namespace as it.
as_root=
if [ "$(id -u)" -ne 0 ]; then
	if ! unshare -r true 2>/dev/null; then
		echo "FAIL: installing a package into a test root needs root or 'unshare -r'"
		exit 1
	fi
	as_root="unshare -r"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*"; fail=1; }

echo "packing ..."
"$cpack" --config "$build/CPackConfig.cmake" -G 'TGZ;DEB;RPM' -B "$tmp/packages" >"$tmp/cpack.log" 2>&1 || {
	cat "$tmp/cpack.log"
	bad "cpack failed"
	exit 1
}
one() { # one PATTERN: the one file cpack made of that kind
	found=$(find "$tmp/packages" -maxdepth 1 -type f -name "$1")
	if [ -z "$found" ] || [ "$(printf '%s\n' "$found" | wc -l)" -ne 1 ]; then
		echo "FAIL: cpack made not one $1 but: ${found:-none}" >&2
		return 1
	fi
	echo "$found"
}
archive=$(one '*.tar.gz') deb=$(one '*.deb') rpm=$(one '*.rpm')
mkdir "$tmp/archive"
tar xzf "$archive" -C "$tmp/archive"
program=$(find "$tmp/archive" -path '*/bin/sixteen' -type f)

# What the program's ELF header says it runs on, as Debian and RPM name
# it. A machine without a row here fails until it has one.
elf=$("$readelf" -hW "$program")
field() { printf '%s\n' "$elf" | sed -n "s/^ *$1: *//p"; }
case $(field Machine):$(field Class):$(field Data) in
"Advanced Micro Devices X86-64:ELF64:"*little*) names="amd64 x86_64" ;;
"Intel 80386:ELF32:"*little*) names="i386 i686" ;;
"AArch64:ELF64:"*little*) names="arm64 aarch64" ;;
"ARM:ELF32:"*little*)
	case $(field Flags) in
	*hard-float*) names="armhf armv7hl" ;;
	*) names="armel armv5tel" ;;
	esac ;;
"IBM S/390:ELF64:"*big*) names="s390x s390x" ;;
"PowerPC64:ELF64:"*little*) names="ppc64el ppc64le" ;;
"MIPS R3000:ELF64:"*little*) names="mips64el mips64el" ;;
*) names= ;;
esac
if [ -z "$names" ]; then
	bad "no Debian or RPM name known here for an ELF of $(field Machine), $(field Class), $(field Data)"
	exit 1
fi
deb_arch=${names% *} rpm_arch=${names#* }

version=$(dpkg-deb -f "$deb" Version)
if [ "$(dpkg-deb -f "$deb" Architecture)" = "$deb_arch" ] &&
	[ "$(basename "$deb")" = "sixteen_${version}_$deb_arch.deb" ]; then
	ok "$(basename "$deb") is for $deb_arch, as its program is"
else
	bad "$(basename "$deb") says $(dpkg-deb -f "$deb" Architecture); its program is $deb_arch's"
fi
rpm_says=$(rpm -qp --qf '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm' "$rpm" 2>/dev/null)
if [ "$rpm_says" = "$(basename "$rpm")" ] && [ "${rpm_says%.rpm}" != "${rpm_says%."$rpm_arch".rpm}" ]; then
	ok "$(basename "$rpm") is for $rpm_arch, as its program is"
else
	bad "$(basename "$rpm") says $rpm_says; its program is $rpm_arch's"
fi

# Overridden tags are said in the package itself, each with its reason.
# As root it says so first, which is no finding.
if lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges is not recommended!$' >"$tmp/lintian"
	[ ! -s "$tmp/lintian" ]; then
	ok "lintian has nothing to say of $(basename "$deb")"
else
	bad "lintian on $(basename "$deb"):"
	sed 's/^/  /' "$tmp/lintian"
fi
if rpmlint -c "$packaging/rpmlint.toml" "$rpm" >"$tmp/rpmlint" 2>&1 &&
	! grep -q ': [EWI]: ' "$tmp/rpmlint"; then
	ok "rpmlint has nothing to say of $(basename "$rpm")"
else
	bad "rpmlint on $(basename "$rpm"):"
	sed 's/^/  /' "$tmp/rpmlint"
fi

# The copyright file: read as Debian's tools read it, and holding the
# project's licence and each notice of the build's, verbatim.
dpkg-deb -x "$deb" "$tmp/deb"
notices=$build/THIRD-PARTY-NOTICES
[ -f "$notices" ] || notices=
if "$python" - "$tmp/deb/usr/share/doc/sixteen/copyright" "$here/../LICENSE" $notices <<'EOF'; then
import re, sys, warnings
from debian import copyright

warnings.simplefilter("error")  # a malformed field is a failure
with open(sys.argv[1], encoding="utf-8") as f:
    parsed = copyright.Copyright(f, strict=True)
texts = {}
for p in parsed.all_paragraphs():
    lic = getattr(p, "license", None)
    if lic is not None and lic.text:
        texts[lic.synopsis] = lic.text.strip("\n")
def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()

own = read(sys.argv[2]).strip("\n")
problems = []
if texts.get("MIT") != own:
    problems.append("the project's licence is not its LICENSE, verbatim")
if len(sys.argv) > 3:
    parts = re.split(r"^={72}\n(.*)\n={72}\n\n", read(sys.argv[3]), flags=re.M)
    for heading, body in zip(parts[1::2], parts[2::2]):
        if body.strip("\n") not in texts.values():
            problems.append("no verbatim notice for " + heading)
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
EOF
	ok "the copyright file is machine-readable and holds the project's licence and every notice"
else
	bad "the copyright file of $(basename "$deb")"
fi

runs() { # runs WHAT PROGRAM: it writes its line, and is the archive's program
	# shellcheck disable=SC2086 # the emulator is words on purpose
	if sh "$here/cases.sh" no-args lf $emulator "$2" >"$tmp/case"; then
		ok "$1: the program writes its line"
	else
		bad "$1:"
		sed 's/^/  /' "$tmp/case"
	fi
	if cmp -s "$program" "$2"; then
		ok "$1: the program is the archive's"
	else
		bad "$1: the program differs from the archive's"
	fi
}
left() { # left ROOT: the files in ROOT outside the package database
	(cd "$1" && find . -type f ! -path './var/*' | sort)
}

echo "installing $(basename "$deb") into an empty root ..."
root=$tmp/deb-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg="$as_root dpkg --root=$root --log=/dev/null"
[ "$deb_arch" = "$(dpkg --print-architecture)" ] || $dpkg --add-architecture "$deb_arch"
if $dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1; then
	runs "installed from $(basename "$deb")" "$root/usr/bin/sixteen"
	$dpkg --purge sixteen >>"$tmp/dpkg.log" 2>&1 || bad "dpkg --purge failed"
	if [ -z "$(left "$root")" ]; then
		ok "removing it leaves no file behind"
	else
		bad "removing it leaves: $(left "$root" | tr '\n' ' ')"
	fi
else
	bad "dpkg -i:"
	sed 's/^/  /' "$tmp/dpkg.log"
fi

echo "installing $(basename "$rpm") into an empty root ..."
root=$tmp/rpm-root
mkdir -p "$root"
rpm_in="$as_root rpm --root $root --dbpath /var/lib/rpm"
if $rpm_in --initdb && $rpm_in -i --ignorearch "$rpm" >"$tmp/rpm.log" 2>&1; then
	if $rpm_in -V sixteen >>"$tmp/rpm.log" 2>&1; then
		ok "rpm -V: the installed files are as packed"
	else
		bad "rpm -V:"
		sed 's/^/  /' "$tmp/rpm.log"
	fi
	runs "installed from $(basename "$rpm")" "$root/usr/bin/sixteen"
	$rpm_in -e sixteen >>"$tmp/rpm.log" 2>&1 || bad "rpm -e failed"
	if [ -z "$(left "$root")" ]; then
		ok "removing it leaves no file behind"
	else
		bad "removing it leaves: $(left "$root" | tr '\n' ' ')"
	fi
else
	bad "rpm -i:"
	sed 's/^/  /' "$tmp/rpm.log"
fi

for f in "$deb" "$rpm"; do
	echo "$(basename "$f"): $(wc -c <"$f") bytes"
done
exit "$fail"
