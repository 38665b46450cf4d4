#!/bin/sh
# Makes, from the .deb and .rpm files of a release folder, the signed
# package repositories that apt and dnf install and upgrade from, and the
# files that point a user's system at them:
#
#   DIR/apt/              suite stable, component main: pool/main/*.deb and
#                         dists/stable/{Release,InRelease,Release.gpg} and
#                         main/binary-ARCH/Packages{,.gz,.xz}
#   DIR/rpm/BASEARCH/     one repository a machine, named as dnf's $basearch
#                         names it: the .rpm files and repodata/, with
#                         repomd.xml signed as repomd.xml.asc
#   DIR/sixteen.sources   apt's deb822 source, Signed-By the key's place
#   DIR/sixteen.repo      dnf's repository, gpgcheck and repo_gpgcheck on
#
#   scripts/make-repositories.sh DIR
#
# SIXTEEN_SIGNING_KEY: the OpenPGP key that signs the repositories, the
#   release's own (scripts/sign-release.sh); without it no repository is
#   made, and one line says so.
# SIXTEEN_PREVIOUS_RELEASE: the previous release's dist/ folder, if given:
#   its packages stay in both repositories beside this release's, so that
#   users can pin a version or go back; without it, they hold this release.
# SOURCE_DATE_EPOCH: the time the repositories state (the release's commit).
#
# The repositories are served from the project's URL (HOMEPAGE_URL in
# CMakeLists.txt), as dist/ is laid out.
set -eu
# Globs, sort and the indexes in byte order, whatever the user's locale.
LC_ALL=C
export LC_ALL

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
	echo "usage: $0 DIR" >&2
	exit 2
fi
dist=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
key=${SIXTEEN_SIGNING_KEY:-}
previous=${SIXTEEN_PREVIOUS_RELEASE:-}

fail() { echo "make-repositories.sh: $*" >&2; exit 1; }
if [ -z "$key" ]; then
	echo "note: no SIXTEEN_SIGNING_KEY: no apt or dnf repository is made"
	exit 0
fi
[ -n "${SOURCE_DATE_EPOCH:-}" ] || fail "SOURCE_DATE_EPOCH must give the repositories' time"
for tool in gpg:gnupg apt-ftparchive:apt-utils createrepo_c:createrepo-c dpkg-deb:dpkg \
	rpm:rpm dnf:dnf xz:xz-utils; do
	command -v "${tool%%:*}" >/dev/null || fail "the repositories need ${tool%%:*} (Debian: ${tool#*:})"
done
if [ -n "$previous" ]; then
	[ -d "$previous" ] || fail "SIXTEEN_PREVIOUS_RELEASE=$previous is no folder"
	previous=$(cd "$previous" && pwd)
fi
url=$(sed -n 's/^[[:space:]]*HOMEPAGE_URL "\(.*\)"$/\1/p' "$top/CMakeLists.txt")
url=${url%/}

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

# Gathers the packages of a kind: this release's, then the previous
# release's that this one lacks; a file of the same name must be the same.
gather() { # gather TO PATTERN FROM...
	to=$1 pattern=$2
	shift 2
	mkdir -p "$to"
	for from in "$@"; do
		for file in "$from"/$pattern; do
			[ -e "$file" ] || continue
			name=${file##*/}
			if [ ! -e "$to/$name" ]; then
				cp "$file" "$to/$name"
			elif ! cmp -s "$file" "$to/$name"; then
				fail "$name differs between this release and $from"
			fi
		done
	done
	# Times in the metadata are the release's.
	find "$to" -type f -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
}

date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")

echo "== apt/: the apt repository"
rm -rf "$dist/apt"
apt=$dist/apt
gather "$apt/pool/main" '*.deb' "$dist" ${previous:+"$previous" "$previous/apt/pool/main"}
cd "$apt"
arches=$(for deb in pool/main/*.deb; do dpkg-deb -f "$deb" Architecture; done | sort -u)
[ -n "$arches" ] || fail "no .deb in $dist"
for arch in $arches; do
	packages=dists/stable/main/binary-$arch
	mkdir -p "$packages"
	# One file at a time, in name order, so that the order is the same
	# on every file system.
	for deb in pool/main/*.deb; do
		[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || continue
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
gather "$dist/rpm/all" '*.rpm' "$dist" ${previous:+"$previous" "$previous/rpm/"*}
cd "$dist/rpm"
for rpm in all/*.rpm; do
	[ -e "$rpm" ] || fail "no .rpm in $dist"
	arch=$(basearch "$(rpm -qp --nosignature --qf '%{ARCH}' "$rpm")")
	mkdir -p "$arch"
	mv "$rpm" "$arch/"
done
rmdir all
for arch in *; do
	createrepo_c --quiet --no-database --revision "$SOURCE_DATE_EPOCH" \
		--set-timestamp-to-revision "$arch"
	sign "$arch/repodata/repomd.xml"
	echo "   rpm/$arch: $(find "$arch" -maxdepth 1 -name '*.rpm' | wc -l) package(s)"
done

echo "== sixteen.sources and sixteen.repo: the repositories for users' systems"
cat >"$dist/sixteen.sources" <<EOF
Types: deb
URIs: $url/apt
Suites: stable
Components: main
Signed-By: /etc/apt/keyrings/sixteen.asc
EOF
cat >"$dist/sixteen.repo" <<EOF
[sixteen]
name=sixteen
baseurl=$url/rpm/\$basearch
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$url/sixteen-signing-key.asc
EOF
