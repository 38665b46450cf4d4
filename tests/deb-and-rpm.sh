#!/bin/sh
# Packs a build of sixteen as CPack packs a release (archive, .deb, .rpm)
# and checks each package: its name and architecture against the program's
# ELF header, lintian and rpmlint with nothing to say beyond the overrides
# and filters in packaging/, the .deb's copyright file (read with
# python3-debian: machine-readable, the project's licence and every notice
# the build carries), the rpm's header, both changelogs against
# CHANGELOG.md's entries from the version's down, what the packages need
# (a dynamic build's, its libraries; a static one's, nothing), and a real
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
# shellcheck source=tests/checks.sh
. "$here/checks.sh"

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
root_or_namespace "installing a package into a test root"

tmp=
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with 'trap "" INT TERM; rm -rf "$tmp"'
tmp=$(new_folder)
# lintian's and rpmbuild's temporary files among them.
own_folders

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

# The rpm's header as Fedora's packagers want it: installed where it was
# built for, no group (rpm records "Unspecified"), and made by someone
# other than its packager, not by a stock name of CPack's.
header=$(rpm -qp --qf 'relocations=%{PREFIXES}\ngroup=%{GROUP}\nvendor=%{VENDOR}\npackager=%{PACKAGER}\n' "$rpm" 2>/dev/null)
tag() { printf '%s\n' "$header" | sed -n "s/^$1=//p"; }
if [ "$(tag relocations)" != "(none)" ]; then
	bad "$(basename "$rpm") is relocatable, from $(tag relocations)"
else
	ok "$(basename "$rpm") is not relocatable"
fi
if [ "$(tag group)" != Unspecified ]; then
	bad "$(basename "$rpm") has the group '$(tag group)'"
else
	ok "$(basename "$rpm") has no group"
fi
case $(tag vendor) in
"$(tag packager)" | unknown | Humanity | "(none)") bad "$(basename "$rpm")'s vendor is '$(tag vendor)', its packager '$(tag packager)'" ;;
*) ok "$(basename "$rpm")'s vendor, $(tag vendor), is not its packager" ;;
esac

# Both changelogs are CHANGELOG.md's entries from the version's down to
# the first, in order: each one's words, its date, signed by who answers
# for the package, for that version of the package; dpkg-parsechangelog
# reads Debian's without a complaint.
upstream=${version%-*}
package_release=${version##*-}
# Its entries as the release reads them (scripts/changelog.py).
versions=$("$python" -B "$here/../scripts/changelog.py" versions "$upstream" || true)
entry_of() { # entry_of VERSION: its entry's text in CHANGELOG.md
	"$python" -B "$here/../scripts/changelog.py" entry "$1"
}
words() { tr -cs '[:alnum:]' '\n' | grep .; }
day() { "$python" -c 'import sys, time; print(time.strftime("%Y-%m-%d", time.gmtime(int(sys.argv[1]))))' "$1"; }
[ -n "$versions" ] || bad "CHANGELOG.md has no entry for $upstream to compare the changelogs with"
changelog_is() { # changelog_is WHAT WORDS_FILE DAY SIGNER VERSION MAINTAINER
	if ! cmp -s "$tmp/entry.words" "$2"; then
		bad "$1 is not CHANGELOG.md's entry for $entry_version:"
		diff "$tmp/entry.words" "$2" | sed 's/^/  /' | head -20
	elif [ "$3" != "$date" ]; then
		bad "$1 is dated $3, CHANGELOG.md's entry $date"
	elif [ "$4" != "$6" ]; then
		bad "$1 is signed '$4', the package's maintainer is '$6'"
	elif [ "$5" != "$entry_version-$package_release" ]; then
		bad "$1 is for $5, not $entry_version-$package_release"
	else
		ok "$1 is CHANGELOG.md's entry for $entry_version, of $date"
	fi
}
mkdir "$tmp/deb-files"
dpkg-deb -x "$deb" "$tmp/deb-files"
gzip -dc "$tmp/deb-files/usr/share/doc/sixteen/changelog.Debian.gz" >"$tmp/changelog.Debian"
# rpm's entries, each its line "time name", its text, and a line "--end--".
rpm -qp --qf '[%{CHANGELOGTIME} %{CHANGELOGNAME}\n%{CHANGELOGTEXT}\n--end--\n]' "$rpm" 2>/dev/null \
	>"$tmp/changelog.rpm"
rpm_entry() { # rpm_entry INDEX: that entry of the .rpm's %changelog, from 0
	awk -v n="$1" '$0 == "--end--" { i++; next } i == n' "$tmp/changelog.rpm"
}
count=$(printf '%s\n' "$versions" | grep -c .)
deb_count=$(dpkg-parsechangelog -l "$tmp/changelog.Debian" --all --format rfc822 2>/dev/null | grep -c '^Version: ')
rpm_count=$(rpm -qp --qf '[%{CHANGELOGTIME}\n]' "$rpm" 2>/dev/null | grep -c .)
if [ "$deb_count" = "$count" ] && [ "$rpm_count" = "$count" ]; then
	ok "both changelogs have the $count entries from $upstream down"
else
	bad "changelog.Debian has $deb_count entries, the %changelog $rpm_count, CHANGELOG.md $count from $upstream down"
fi
index=0
for entry_version in $versions; do
	entry_of "$entry_version" | words >"$tmp/entry.words"
	date=$("$python" -B "$here/../scripts/changelog.py" date "$entry_version")
	parsed() { dpkg-parsechangelog -l "$tmp/changelog.Debian" -o "$index" -c 1 -S "$1" 2>>"$tmp/parsechangelog"; }
	parsed Changes | awk 'NF && !heading++ { next } 1' | words >"$tmp/deb.words"
	changelog_is "changelog.Debian" "$tmp/deb.words" "$(day "$(parsed Timestamp)")" \
		"$(parsed Maintainer)" "$(parsed Version)" "$(dpkg-deb -f "$deb" Maintainer)"
	rpm_entry "$index" >"$tmp/rpm.entry"
	sed 1d "$tmp/rpm.entry" | words >"$tmp/rpm.words"
	signed=$(sed -n '1s/^[0-9]* //p' "$tmp/rpm.entry")
	changelog_is "$(basename "$rpm")'s %changelog" "$tmp/rpm.words" \
		"$(day "$(sed -n '1s/ .*//p' "$tmp/rpm.entry")")" \
		"${signed% - *}" "${signed##* - }" "$(tag packager)"
	index=$((index + 1))
done
if [ -s "$tmp/parsechangelog" ]; then
	bad "dpkg-parsechangelog on changelog.Debian:"
	sed 's/^/  /' "$tmp/parsechangelog"
fi

# What the packages say of how the program is linked: a dynamic one's
# name each library the program needs, the .deb by the package of this
# architecture that holds it, the .rpm by the library itself; a static
# one's need nothing. Only a static one's description says it is static.
spaced() { printf '%s\n' "$1" | tr '\n' ' ' | sed 's/ $//'; }
needed=$("$readelf" -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
depends=$(dpkg-deb -f "$deb" Depends | tr '|' ',' | tr ',' '\n' | sed 's/^ *//; s/[ (:].*//' | grep .) || true
requires=$(rpm -qpR "$rpm" 2>/dev/null | grep -v '^rpmlib(') || true
descriptions="$(dpkg-deb -f "$deb" Description) $(rpm -qp --qf '%{DESCRIPTION}' "$rpm" 2>/dev/null)"
if [ -z "$needed" ]; then
	if [ -n "$depends$requires" ]; then
		bad "the program is static, and the packages need: $depends $requires"
	else
		ok "the program is static and its packages need nothing"
	fi
	case $descriptions in
	*"statically linked"*"statically linked"*) ok "both descriptions say the program is static" ;;
	*) bad "the descriptions do not both say the program is static" ;;
	esac
else
	for soname in $needed; do
		holders=$(dpkg -S "*/$soname" 2>/dev/null | sed -n 's/^\([^:,]*\(:[^:,]*\)\{0,1\}\): .*/\1/p' | sort -u |
			while read -r package; do
				[ "$(dpkg-query -W -f '${Architecture}' "$package" 2>/dev/null)" != "$deb_arch" ] || echo "${package%%:*}"
			done)
		named=
		for package in $holders; do
			printf '%s\n' "$depends" | grep -qx "$package" && named=$package
		done
		if [ -z "$holders" ]; then
			bad "no package of $deb_arch holds $soname, which the program needs"
		elif [ -z "$named" ]; then
			bad "the program needs $soname, of $(spaced "$holders"), and the .deb depends on: $(spaced "$depends")"
		else
			ok "the program needs $soname, and the .deb depends on $named"
		fi
		if printf '%s\n' "$requires" | grep -q "^$soname\((\|$\)"; then
			ok "the program needs $soname, and the .rpm requires it"
		else
			bad "the program needs $soname, and the .rpm requires: $(spaced "$requires")"
		fi
	done
	case $descriptions in
	*static*) bad "the program is linked dynamically, and a description says static" ;;
	*) ok "the descriptions say nothing of static linking" ;;
	esac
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
if rpmlint -c "$build/deb-and-rpm/rpmlint" "$rpm" >"$tmp/rpmlint" 2>&1 &&
	! grep -q ': [EWI]: ' "$tmp/rpmlint"; then
	ok "rpmlint has nothing to say of $(basename "$rpm")"
else
	bad "rpmlint on $(basename "$rpm"):"
	sed 's/^/  /' "$tmp/rpmlint"
fi

# The copyright file, read as Debian's tools read it, against the notices,
# the rpm's License and Built-Using (tests/deb_copyright.py).
dpkg-deb -x "$deb" "$tmp/deb"
notices=$build/THIRD-PARTY-NOTICES
[ -f "$notices" ] || notices=
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./||; /\/$/d' >"$tmp/deb-paths"
rpm -qp --qf '%{LICENSE}' "$rpm" >"$tmp/rpm-license" 2>/dev/null
dpkg-deb -f "$deb" Built-Using >"$tmp/built-using" 2>/dev/null || :
if "$python" -B "$here/deb_copyright.py" "$tmp/deb/usr/share/doc/sixteen/copyright" "$here/../LICENSE" \
	"$tmp/deb-paths" "$tmp/rpm-license" "$tmp/built-using" "$deb_arch" ${notices:+"$notices"}; then
	ok "the copyright file is machine-readable and names the holders and licences of the notices, as the rpm's License and Built-Using do"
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

# An empty root has not the libraries a dynamic program needs.
force_deb='' force_rpm=
if [ -n "$needed" ]; then
	force_deb=--force-depends force_rpm=--nodeps
fi

echo "installing $(basename "$deb") into an empty root ..."
root=$tmp/deb-root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg="$as_root dpkg --root=$root --log=/dev/null"
[ "$deb_arch" = "$(dpkg --print-architecture)" ] || $dpkg --add-architecture "$deb_arch"
if $dpkg -i $force_deb "$deb" >"$tmp/dpkg.log" 2>&1; then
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
if $rpm_in --initdb && $rpm_in -i --ignorearch $force_rpm "$rpm" >"$tmp/rpm.log" 2>&1; then
	if $rpm_in -V $force_rpm sixteen >>"$tmp/rpm.log" 2>&1; then
		ok "rpm -V: the installed files are as packed"
	else
		bad "rpm -V:"
		sed 's/^/  /' "$tmp/rpm.log"
	fi
	runs "installed from $(basename "$rpm")" "$root/usr/bin/sixteen"
	$rpm_in -e $force_rpm sixteen >>"$tmp/rpm.log" 2>&1 || bad "rpm -e failed"
	nothing_left "$root"
else
	bad "rpm -i:"
	sed 's/^/  /' "$tmp/rpm.log"
fi

for f in "$deb" "$rpm"; do
	echo "$(basename "$f"): $(wc -c <"$f") bytes"
done
exit "$fail"
