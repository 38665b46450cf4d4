#!/bin/sh
# Makes a release of the commit checked out, into dist/ at the top of the
# tree: a source archive of the commit, and for every release target (each
# package preset) an archive built from that source archive after all of
# its tests passed, and for a Linux one its .deb and .rpm, for a Windows
# one its .msi (with winget's and scoop's manifests), beside a
# SHA256SUMS that `sha256sum -c` reads. The
# archives' times come from the commit, so the same commit released in any
# folder, at any time, gives the same bytes.
#
# A target's release program is built on the Debian release its preset
# names (SIXTEEN_RELEASE_DEBIAN): this machine's own, or else in a fresh
# root of that Debian (scripts/debian-root.sh, which needs root), into
# which the source archive is copied and out of which the packages come.
# BUILDINFO, beside them, says for each target what built it.
#
#   scripts/release.sh      (as root it installs what each target needs)
#
# SIXTEEN_MAINTAINER, if set: who answers for the .deb and .rpm, as
# "Name <address>", in place of the placeholder.
# SIXTEEN_SIGNING_KEY, SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY, if
# set: the keys that sign it (scripts/sign-release.sh says how), and
# SIXTEEN_NEXT_SIGNING_KEY the one that signs the releases after it;
# SIXTEEN_REQUIRE_SIGNATURE=1 makes a missing one an error, and any
# placeholder or changelog problem (scripts/release_check.py). With the
# OpenPGP key it also makes dist/apt and dist/rpm, signed repositories
# (scripts/make-repositories.sh), and the keyring packages that set
# systems up for them (scripts/make-keyring-packages.sh);
# SIXTEEN_PREVIOUS_RELEASE, the previous release's dist/ (a copy
# elsewhere), checked by its signature, keeps its packages in them.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. "$top/scripts/one-file.sh"

# release.sh targets DIR PRESET...: what the release runs in the unpacked
# source archive on each Debian: builds, tests and packs each PRESET,
# putting its packages and its BUILDINFO (as PRESET.buildinfo) into DIR.
if [ "${1-}" = targets ]; then
	out=$2
	shift 2
	: "${SOURCE_DATE_EPOCH:?the release sets it}"
	export TZ=UTC
	umask 022
	# Archives record their files' owner: root's, as when root makes them.
	pack=cpack
	if [ "$(id -u)" -ne 0 ]; then
		if ! command -v fakeroot >/dev/null; then
			echo "release.sh needs fakeroot (Debian: fakeroot) when not run as root" >&2
			exit 1
		fi
		pack="fakeroot cpack"
	fi
	packs=$(pwd)/build/packages
	mkdir -p "$out"
	# What these targets need, where it is missing (as root).
	scripts/install-deps.sh "$@"
	for preset in "$@"; do
		echo "== $preset: build, every test, pack"
		# Who answers for the .deb and .rpm, where the releaser says so.
		cmake --preset "$preset" ${SIXTEEN_MAINTAINER:+"-DSIXTEEN_MAINTAINER=$SIXTEEN_MAINTAINER"}
		cmake --build --preset "$preset"
		ctest --preset "$preset"
		rm -rf "${packs:?}/$preset"
		$pack --preset "$preset" -B "$packs/$preset"
		one_file "$preset packed" "$packs/$preset" '*.tar.gz' '*.zip' >/dev/null
		# Beside the archive, each package of a kind cpack makes; any
		# other file stops the release (scripts/release_files.py).
		packed=$(python3 scripts/release_files.py packed "$packs/$preset")
		made=
		for file in $packed; do
			if [ -e "$out/$(basename "$file")" ]; then
				echo "two targets make $(basename "$file")" >&2
				exit 1
			fi
			mv "$file" "$out/"
			made="$made $out/$(basename "$file")"
		done
		# What built it, the tools that packed it and what it made.
		cp "build/$preset/BUILDINFO" "$out/$preset.buildinfo"
		# shellcheck disable=SC2086 # one word a file
		python3 scripts/buildinfo.py target $made >>"$out/$preset.buildinfo"
	done
	exit 0
fi
# SIXTEEN_SOURCE_ARCHIVE (scripts/rebuild.sh): a release's source
# archive, released again from itself, at SOURCE_DATE_EPOCH, with no git.
from_archive=${SIXTEEN_SOURCE_ARCHIVE:-}
if [ -n "$from_archive" ]; then
	from_archive=$(cd "$(dirname "$from_archive")" && pwd)/$(basename "$from_archive")
	: "${SOURCE_DATE_EPOCH:?a release from a source archive takes its time from SOURCE_DATE_EPOCH}"
	commit=$(python3 -c 'import sys, tarfile; print(tarfile.open(sys.argv[1]).pax_headers.get("comment", ""))' "$from_archive")
	[ -n "$commit" ] || { echo "$from_archive names no commit (git archive writes it)" >&2; exit 1; }
elif ! git rev-parse --verify -q HEAD >/dev/null; then
	echo "release.sh releases a git commit: run it in a clone of the repository" >&2
	exit 1
else
	commit=$(git rev-parse HEAD)
	if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
		echo "note: uncommitted changes are not part of the release of $commit"
	fi
fi
version=$(python3 scripts/targets.py project version)
# A gpg-agent that signing starts for the key's home (the check below
# starts one) ends with the release, by its process id; one that ran
# before is the user's and stays.
. "$top/scripts/gpg-agents.sh"
gnupg_home=${GNUPGHOME:-$HOME/.gnupg}
agents_before=$(gpg_agents "$gnupg_home")
# shellcheck disable=SC2086 # one word a pid
trap 'end_gpg_agents "$gnupg_home" $agents_before || true' EXIT
# The keys, or why there are none, before anything is built; then what a
# real release refuses (scripts/release_check.py), which one line names
# unless the release is required to be signed.
scripts/sign-release.sh check
fingerprints=
[ "${SIXTEEN_REQUIRE_SIGNATURE:-}" != 1 ] || fingerprints=--required
for key in ${SIXTEEN_SIGNING_KEY:-} ${SIXTEEN_NEXT_SIGNING_KEY:-}; do
	fingerprints="$fingerprints --key $(gpg --batch --with-colons --list-keys -- "$key" |
		awk -F: '$1 == "fpr" { print $10; exit }')"
done
# shellcheck disable=SC2086 # one word an option or a fingerprint
python3 scripts/release_check.py check "$version" $fingerprints
# A release says what changed in it.
if ! grep -q "^## \[$version\] - " CHANGELOG.md; then
	echo "CHANGELOG.md has no entry for $version: add '## [$version] - YYYY-MM-DD'" >&2
	exit 1
fi
if [ -n "${SIXTEEN_PREVIOUS_RELEASE:-}" ]; then
	SIXTEEN_PREVIOUS_RELEASE=$(cd "$SIXTEEN_PREVIOUS_RELEASE" && pwd) &&
		[ "$SIXTEEN_PREVIOUS_RELEASE" != "$top/dist" ] || {
		echo "SIXTEEN_PREVIOUS_RELEASE: a copy of the previous dist/, outside this one" >&2
		exit 1
	}
	export SIXTEEN_PREVIOUS_RELEASE
	# Its signature and packages, checked now as well as when they are used.
	scripts/make-repositories.sh check
fi

# What varies between two machines, users or runs must not reach the
# bytes: times come from the commit, and file modes and zip's local times
# do not depend on the user's settings.
[ -n "$from_archive" ] || SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
TZ=UTC
export SOURCE_DATE_EPOCH TZ
umask 022

dist=$top/dist
work=$(mktemp -d)
# The release's status is its own: a work folder that cannot be removed
# (a process of a test still writing into it) is reported and left, and
# neither fails a finished release nor hides a failed one.
cleanup() {
	status=$?
	# shellcheck disable=SC2086 # one word a pid
	end_gpg_agents "$gnupg_home" $agents_before || true
	if ! rm -rf "$work" 2>/dev/null; then
		sleep 5
		rm -rf "$work" 2>/dev/null ||
			echo "note: could not remove the work folder $work; remove it by hand" >&2
	fi
	exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
rm -rf "$dist"
mkdir "$dist"

source=sixteen-$version
echo "== $source.tar.gz: the source of $commit"
if [ -n "$from_archive" ]; then
	cp "$from_archive" "$dist/$source.tar.gz"
else
	git -c tar.umask=0022 -c core.autocrlf=false archive --format=tar.gz --prefix="$source/" -o "$dist/$source.tar.gz" "$commit"
fi

# Each target is built from the source archive itself, so that every
# binary comes from exactly the source that is released.
tar xzf "$dist/$source.tar.gz" -C "$work"
cd "$work/$source"
presets=$(scripts/presets.sh package)
here=$(python3 scripts/targets.py this-debian)
# Each Debian release that builds release programs, then those targets.
releases=$(python3 scripts/targets.py by-debian package)
out=$work/packages
# Their own input is not the list's: descriptor 3 reads it.
while read -r debian chosen <&3; do
	chosen=" $chosen"
	if [ "$debian" = "$here" ]; then
		echo "== on this machine, Debian $here:$chosen"
		# shellcheck disable=SC2086 # one word a preset
		sh scripts/release.sh targets "$out" $chosen
		continue
	fi
	echo "== in a root of Debian $debian:$chosen"
	root=$work/debian-$debian
	"$top/scripts/debian-root.sh" make "$debian" "$root"
	mkdir -p "$root/work"
	cp "$dist/$source.tar.gz" "$root/work/"
	# shellcheck disable=SC2016,SC2086 # expanded inside; one word a preset
	"$top/scripts/debian-root.sh" run "$root" env SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
		${SIXTEEN_MAINTAINER:+"SIXTEEN_MAINTAINER=$SIXTEEN_MAINTAINER"} sh -euc '
		cd /work
		apt-get update -q
		apt-get install -y -q --no-install-recommends cmake make
		tar xzf "$1.tar.gz"
		cd "$1"
		shift
		sh scripts/release.sh targets /work/packages "$@"' sh "$source" $chosen
	mkdir -p "$out"
	for file in "$root"/work/packages/*; do
		if [ -e "$out/$(basename "$file")" ]; then
			echo "two targets make $(basename "$file")" >&2
			exit 1
		fi
		cp "$file" "$out/"
	done
	rm -rf "$root"
done 3<<EOF
$releases
EOF

# What built each target, in the order of the release's targets, after
# the commit, its time and what made the rest of the release.
{
	python3 scripts/buildinfo.py head "$commit" "$SOURCE_DATE_EPOCH" "$dist/$source.tar.gz"
	for preset in $presets; do
		echo "[$preset]"
		cat "$out/$preset.buildinfo"
		rm "$out/$preset.buildinfo"
	done
} >"$dist/BUILDINFO"
mv "$out"/* "$dist/"

# A container image of each Linux machine's program, under one index.
echo "== sixteen-$version-oci.tar: an image for every Linux machine"
python3 scripts/oci-image.py --revision "$commit" --buildinfo "$dist/BUILDINFO" \
	"$dist/sixteen-$version-oci.tar" \
	"$dist/sixteen-$version"-linux-*.tar.gz

"$top/scripts/make-keyring-packages.sh" "$dist"
"$top/scripts/sign-release.sh" packages "$dist"
# A Windows Installer package of each Windows zip's program, as signed, then
# signed itself; and winget's and scoop's manifests of them.
echo "== the Windows Installer packages, and winget's and scoop's manifests"
python3 scripts/windows_installer.py "$dist/sixteen-$version"-windows-*.zip
"$top/scripts/sign-release.sh" installers "$dist"
python3 scripts/windows_manifests.py "$dist"
"$top/scripts/make-repositories.sh" "$dist"
# The SBOM of every file above, which SHA256SUMS then covers too.
python3 scripts/sbom.py "$dist"
# Every file, before the checksums, of a kind the release knows.
python3 scripts/release_files.py check "$dist"
"$top/scripts/sign-release.sh" sums "$dist"
cd "$dist"
echo "== dist/"
ls -l
cat SHA256SUMS
