#!/bin/sh
# Makes, from the packages of a release folder that apt and dnf carry (the
# table of release files says which: scripts/release_files.py), the signed
# package repositories that apt and dnf install and upgrade from:
#
#   DIR/apt/              suite stable, component main: pool/main/*.deb and
#                         dists/stable/{Release,InRelease,Release.gpg} and
#                         main/binary-ARCH/Packages{,.gz,.xz}
#   DIR/rpm/BASEARCH/     one repository a machine, named as dnf's $basearch
#                         names it: the .rpm files (the noarch ones in
#                         each) and repodata/, with repomd.xml signed as
#                         repomd.xml.asc
#
# (sixteen.sources and sixteen.repo, which point users' systems at them,
# and the keyring packages come from scripts/make-keyring-packages.sh.)
#
#   scripts/make-repositories.sh DIR
#   scripts/make-repositories.sh check     only the check of
#                                          SIXTEEN_PREVIOUS_RELEASE below
#
# SIXTEEN_SIGNING_KEY: the OpenPGP key that signs the repositories, the
#   release's own (scripts/sign-release.sh); without it no repository is
#   made, and one line says so.
# SIXTEEN_PREVIOUS_RELEASE: the previous release's dist/ folder, if given:
#   its packages stay in both repositories beside this release's, so that
#   users can pin a version or go back; without it, they hold this release.
#   Nothing of it is used before its SHA256SUMS.asc is found good by a key
#   of this release's keyring (SIXTEEN_SIGNING_KEY's or
#   SIXTEEN_NEXT_SIGNING_KEY's), and each file it gives is its SHA256SUMS'
#   own: any other stops the repositories, naming the file.
# SOURCE_DATE_EPOCH: the time the repositories state (the release's commit).
#
# The repositories are served from the project's URL (HOMEPAGE_URL in
# CMakeLists.txt), as dist/ is laid out.
set -eu
# Globs, sort and the indexes in byte order, whatever the user's locale.
LC_ALL=C
export LC_ALL

if [ $# -ne 1 ] || { [ "$1" != check ] && [ ! -d "$1" ]; }; then
	echo "usage: $0 DIR | check" >&2
	exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
key=${SIXTEEN_SIGNING_KEY:-}
next=${SIXTEEN_NEXT_SIGNING_KEY:-}
previous=${SIXTEEN_PREVIOUS_RELEASE:-}

fail() { echo "make-repositories.sh: $*" >&2; exit 1; }
if [ -z "$key" ]; then
	[ "$1" = check ] || echo "note: no SIXTEEN_SIGNING_KEY: no apt or dnf repository is made"
	exit 0
fi
for tool in gpg:gnupg gpgv:gpgv apt-ftparchive:apt-utils createrepo_c:createrepo-c dpkg-deb:dpkg \
	rpm:rpm dnf:dnf xz:xz-utils; do
	command -v "${tool%%:*}" >/dev/null || fail "the repositories need ${tool%%:*} (Debian: ${tool#*:})"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The previous release, before anything of it is used: its SHA256SUMS
# signed by a key this release trusts (a good signature of another key
# beside it, unknown here, is no matter), then its files by their sums.
if [ -n "$previous" ]; then
	[ -d "$previous" ] || fail "SIXTEEN_PREVIOUS_RELEASE=$previous is no folder"
	previous=$(cd "$previous" && pwd)
	for file in SHA256SUMS SHA256SUMS.asc; do
		[ -f "$previous/$file" ] || fail "SIXTEEN_PREVIOUS_RELEASE: no $file in $previous"
	done
	# shellcheck disable=SC2086 # no next key is no word
	gpg --batch --export -- "$key" $next >"$work/trusted.gpg"
	gpgv --status-fd 1 --keyring "$work/trusted.gpg" \
		"$previous/SHA256SUMS.asc" "$previous/SHA256SUMS" >"$work/gpgv.status" 2>"$work/gpgv.log" || true
	if grep -qE '^\[GNUPG:\] (BADSIG|EXPKEYSIG|REVKEYSIG) ' "$work/gpgv.status" ||
		! grep -q '^\[GNUPG:\] VALIDSIG ' "$work/gpgv.status"; then
		sed 's/^/  /' "$work/gpgv.log" >&2
		fail "SIXTEEN_PREVIOUS_RELEASE: $previous/SHA256SUMS.asc is no good signature of a key this release trusts"
	fi
	echo "== SIXTEEN_PREVIOUS_RELEASE: SHA256SUMS signed by" \
		"$(sed -n 's/^\[GNUPG:\] VALIDSIG .* \([0-9A-F]\{40\}\)$/\1/p' "$work/gpgv.status" | tr '\n' ' ')"
fi
carried() { # carried FILE COPY: COPY, of the previous release's FILE, is its SHA256SUMS' own
	carried_path=${1#"$previous"/}
	carried_sum=$(awk -v path="$carried_path" '{ p = $0; sub(/^[0-9a-f]+ [ *]/, "", p) }
		p == path { print $1; exit }' "$previous/SHA256SUMS")
	[ -n "$carried_sum" ] || fail "SIXTEEN_PREVIOUS_RELEASE: $carried_path is not in its SHA256SUMS"
	[ "$(sha256sum <"$2" | cut -d' ' -f1)" = "$carried_sum" ] ||
		fail "SIXTEEN_PREVIOUS_RELEASE: $carried_path does not match its SHA256SUMS"
}
# carries REPOSITORY DIR: the packages of DIR, its folders too, that
# REPOSITORY carries, as the table of release files says, one a line.
carries() {
	python3 "$top/scripts/release_files.py" list --repository "$1" "$2"
}
# Every package of it, before anything is made; each is checked again as
# it is copied.
[ -z "$previous" ] || { carries apt "$previous" && carries rpm "$previous"; } >"$work/previous"
[ -z "$previous" ] || while read -r file; do
	carried "$file" "$file"
done <"$work/previous"
[ "$1" != check ] || exit 0

dist=$(cd "$1" && pwd)
[ -n "${SOURCE_DATE_EPOCH:-}" ] || fail "SOURCE_DATE_EPOCH must give the repositories' time"

# dnf's own name for a package's machine ($basearch: armhfp for armv7hl),
# asked of the Python that dnf runs on.
dnf_python=$(sed -n '1s/^#![[:space:]]*//p' "$(command -v dnf)")
basearch() { # basearch ARCH
	$dnf_python -c 'import sys, dnf.rpm; print(dnf.rpm.basearch(sys.argv[1]))' "$1"
}

sign() { # sign FILE: FILE.asc, armored and detached
	gpg --batch --yes --armor --digest-algo SHA256 --local-user "$key" \
		--output "$1.asc" --detach-sign "$1"
}

# Gathers the packages a repository carries: this release's, then the
# previous release's that this one lacks, each checked by its sum as it is
# copied; a file of the same name must be the same.
gather() { # gather TO REPOSITORY FROM...
	to=$1 repository=$2
	shift 2
	mkdir -p "$to"
	for from in "$@"; do
		carries "$repository" "$from" >"$work/carries"
		while read -r file; do
			name=${file##*/}
			if [ -n "$previous" ] && [ "${file#"$previous"/}" != "$file" ]; then
				cp "$file" "$work/carried"
				carried "$file" "$work/carried"
				file=$work/carried
			fi
			if [ ! -e "$to/$name" ]; then
				cp "$file" "$to/$name"
			elif ! cmp -s "$file" "$to/$name"; then
				fail "$name differs between this release and $from"
			fi
		done <"$work/carries"
	done
	# Times in the metadata are the release's.
	find "$to" -type f -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
}

date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")

echo "== apt/: the apt repository"
rm -rf "$dist/apt"
apt=$dist/apt
gather "$apt/pool/main" apt "$dist" ${previous:+"$previous"}
cd "$apt"
# A package for all architectures is in each one's index.
arches=$(for deb in pool/main/*.deb; do dpkg-deb -f "$deb" Architecture; done | grep -vx all | sort -u)
[ -n "$arches" ] || fail "no .deb of a machine in $dist"
for arch in $arches; do
	packages=dists/stable/main/binary-$arch
	mkdir -p "$packages"
	# One file at a time, in name order, so that the order is the same
	# on every file system.
	for deb in pool/main/*.deb; do
		case $(dpkg-deb -f "$deb" Architecture) in "$arch" | all) ;; *) continue ;; esac
		apt-ftparchive packages "$deb"
	done >"$packages/Packages"
	gzip -9n -c "$packages/Packages" >"$packages/Packages.gz"
	xz -9 -c "$packages/Packages" >"$packages/Packages.xz"
	echo "   $packages: $(grep -c '^Package:' "$packages/Packages") package(s)"
done
# shellcheck disable=SC2086 # one word an architecture
apt-ftparchive \
	-o APT::FTPArchive::Release::Origin=sixteen \
	-o APT::FTPArchive::Release::Label=sixteen \
	-o APT::FTPArchive::Release::Suite=stable \
	-o APT::FTPArchive::Release::Codename=stable \
	-o APT::FTPArchive::Release::Components=main \
	-o "APT::FTPArchive::Release::Architectures=$(echo $arches)" \
	-o "APT::FTPArchive::Release::Date=$date" \
	release dists/stable >"$dist/Release.tmp"
mv "$dist/Release.tmp" dists/stable/Release
gpg --batch --yes --digest-algo SHA256 --local-user "$key" \
	--clearsign --output dists/stable/InRelease dists/stable/Release
gpg --batch --yes --digest-algo SHA256 --local-user "$key" \
	--armor --detach-sign --output dists/stable/Release.gpg dists/stable/Release

echo "== rpm/: a dnf repository for each machine"
rm -rf "$dist/rpm"
gather "$dist/rpm/all" rpm "$dist" ${previous:+"$previous"}
cd "$dist/rpm"
mkdir "$work/noarch"
for rpm in all/*.rpm; do
	[ -e "$rpm" ] || fail "no .rpm in $dist"
	arch=$(rpm -qp --nosignature --qf '%{ARCH}' "$rpm")
	if [ "$arch" = noarch ]; then
		mv "$rpm" "$work/noarch/"
		continue
	fi
	arch=$(basearch "$arch")
	mkdir -p "$arch"
	mv "$rpm" "$arch/"
done
rmdir all
[ -n "$(ls)" ] || fail "no .rpm of a machine in $dist"
# A package for every machine is in each one's repository.
for arch in *; do
	for rpm in "$work/noarch"/*.rpm; do
		[ ! -e "$rpm" ] || cp -p "$rpm" "$arch/"
	done
done
for arch in *; do
	createrepo_c --quiet --no-database --revision "$SOURCE_DATE_EPOCH" \
		--set-timestamp-to-revision "$arch"
	sign "$arch/repodata/repomd.xml"
	echo "   rpm/$arch: $(find "$arch" -maxdepth 1 -name '*.rpm' | wc -l) package(s)"
done
