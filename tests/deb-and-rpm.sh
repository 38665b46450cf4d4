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
#   deb-and-rpm.sh packages     the Debian packages it needs, one a line
set -eu

# What the checks use, as COMMAND:PACKAGE, and the python3 module that
# reads the copyright file; scripts/install-deps.sh installs the packages.
tools='dpkg:dpkg dpkg-deb:dpkg dpkg-architecture:dpkg-dev lintian:lintian rpm:rpm rpmbuild:rpm rpmlint:rpmlint'
module=debian.copyright:python3-debian
if [ "${1-}" = packages ]; then
	# shellcheck disable=SC2086 # one word a tool
	printf '%s\n' $tools $module | sed 's/.*://' | sort -u
	exit 0
fi
if [ $# -lt 3 ]; then
	echo "usage: $0 CPACK READELF BUILD_DIR [EMULATOR...]" >&2
	exit 2
fi
cpack=$1 readelf=$2 build=$3
shift 3
emulator=$*
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/one-file.sh"
packaging=$here/../packaging

# Debian's python3-debian serves /usr/bin/python3, whichever python3
# comes first on PATH.
python=/usr/bin/python3
missing=
for tool in $tools; do
	command -v "${tool%%:*}" >/dev/null || missing="$missing ${tool#*:}"
done
"$python" -c "import ${module%%:*}" 2>/dev/null || missing="$missing ${module#*:}"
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
# One assignment a line: in one line only the last one's status counts.
archive=$(one_file "FAIL: cpack made" "$tmp/packages" '*.tar.gz')
deb=$(one_file "FAIL: cpack made" "$tmp/packages" '*.deb')
rpm=$(one_file "FAIL: cpack made" "$tmp/packages" '*.rpm')
mkdir "$tmp/archive"
tar xzf "$archive" -C "$tmp/archive"
program=$(find "$tmp/archive" -path '*/bin/sixteen' -type f)

# The architectures the packages name, against the program's ELF header,
# by what dpkg and rpm themselves know of those names: a package for
# another machine (CPack's default is this host's) fails.
elf=$("$readelf" -hW "$program")
field() { printf '%s\n' "$1" | sed -n "s/^ *$2: *//p"; }
bits=$(field "$elf" Class | tr -dc 0-9)
case $(field "$elf" Data) in *little*) endian=little ;; *) endian=big ;; esac
float=
if [ "$(field "$elf" Machine)" = ARM ]; then
	case $(field "$elf" Flags) in *hard-float*) float=hard ;; *) float=soft ;; esac
fi

deb_arch=$(dpkg-deb -f "$deb" Architecture)
deb_says() { dpkg-architecture -a"$deb_arch" -q"$1" 2>/dev/null; }
# dpkg's machine for the name: that of a C library start file installed
# for it (the build's own musl-dev, for one).
reference=
for package in musl-dev libc6-dev; do
	reference=$(dpkg -L "$package:$deb_arch" 2>/dev/null | grep -m1 '/[Sr]\{0,1\}crt1\.o$') && break
done
problem=
if [ -z "$reference" ]; then
	problem="no C library start file of $deb_arch's is installed to compare it with"
elif [ "$(field "$("$readelf" -hW "$reference")" Machine)" != "$(field "$elf" Machine)" ]; then
	problem="$deb_arch's machine is $(field "$("$readelf" -hW "$reference")" Machine) ($reference)"
elif [ "$(deb_says DEB_HOST_ARCH_BITS)" != "$bits" ] || [ "$(deb_says DEB_HOST_ARCH_ENDIAN)" != "$endian" ]; then
	problem="$deb_arch is $(deb_says DEB_HOST_ARCH_BITS)-bit $(deb_says DEB_HOST_ARCH_ENDIAN) endian"
elif [ -n "$float" ] && { [ "$(deb_says DEB_HOST_ARCH_ABI)" = eabihf ] && echo hard || echo soft; } | grep -qvx "$float"; then
	problem="$deb_arch's float ABI is not the program's $float float"
fi
version=$(dpkg-deb -f "$deb" Version)
if [ "$(basename "$deb")" != "sixteen_${version}_$deb_arch.deb" ]; then
	bad "$(basename "$deb") is not named for its version $version and architecture $deb_arch"
elif [ -n "$problem" ]; then
	bad "$(basename "$deb") says $deb_arch, which does not fit its $(field "$elf" Machine) program: $problem"
else
	ok "$(basename "$deb") is for $deb_arch, as its program is"
fi

rpm_arch=$(rpm -qp --qf '%{ARCH}' "$rpm" 2>/dev/null)
rpm_says() { rpm --target="$rpm_arch-linux" --eval "%{?$1}" 2>/dev/null; }
# rpm's family name for it (arm, i386, ppc64le) is one of Debian's names
# for the same machine, where rpm says ppc for powerpc; the word size is
# rpm's own; and rpm names hard-float Arm with an h (armv7hl).
family=$(rpm_says _arch)
debian_names=" $(deb_says DEB_HOST_ARCH_CPU) $(deb_says DEB_HOST_GNU_CPU) $(deb_says DEB_HOST_GNU_CPU | sed 's/^powerpc/ppc/') "
rpm_float=
case $rpm_arch in arm*h*) rpm_float=hard ;; arm*) rpm_float=soft ;; esac
problem=
case $debian_names in
*" $family "*) ;;
*) problem="rpm's family for it is '$family', not one of$debian_names" ;;
esac
if [ "$(rpm_says __isa_bits)" != "$bits" ]; then
	problem="it is a '$(rpm_says __isa_bits)'-bit architecture to rpm"
elif [ "$rpm_float" != "$float" ]; then
	problem="its float ABI is '${rpm_float:-none}', the program's '${float:-none}'"
fi
if [ "$(basename "$rpm")" != "$(rpm -qp --qf '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm' "$rpm" 2>/dev/null)" ]; then
	bad "$(basename "$rpm") is not named for its version and architecture"
elif [ -n "$problem" ]; then
	bad "$(basename "$rpm") says $rpm_arch, which does not fit its program (by the .deb, $deb_arch): $problem"
else
	ok "$(basename "$rpm") is for $rpm_arch, as its program is"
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
if "$python" - "$tmp/deb/usr/share/doc/sixteen/copyright" "$here/../LICENSE" ${notices:+"$notices"} <<'EOF'; then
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
nothing_left() { # nothing_left ROOT: no file in ROOT outside the package database
	left=$(cd "$1" && find . -type f ! -path './var/*' | sort | tr '\n' ' ')
	if [ -z "$left" ]; then
		ok "removing it leaves no file behind"
	else
		bad "removing it leaves: $left"
	fi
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
	nothing_left "$root"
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
	nothing_left "$root"
else
	bad "rpm -i:"
	sed 's/^/  /' "$tmp/rpm.log"
fi

for f in "$deb" "$rpm"; do
	echo "$(basename "$f"): $(wc -c <"$f") bytes"
done
exit "$fail"
