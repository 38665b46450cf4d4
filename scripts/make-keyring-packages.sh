#!/bin/sh
# Writes, into a release folder, what points a user's system at the
# release's repositories, and the packages that keep it pointed there as
# the keys change:
#
#   DIR/sixteen.sources     apt's deb822 source, Signed-By the keyring below
#   DIR/sixteen.repo        dnf's repository: gpgcheck, repo_gpgcheck, and a
#                           repository it cannot check is an error
#   DIR/sixteen-archive-keyring_VERSION-1_all.deb
#                           the keys, as /usr/share/keyrings/sixteen-archive-keyring.gpg
#   DIR/sixteen-release-VERSION-1.noarch.rpm
#                           /etc/yum.repos.d/sixteen.repo and the keys, as
#                           /etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen
#
#   scripts/make-keyring-packages.sh DIR
#
# VERSION is that of the sixteen packages in DIR. The keys are
# SIXTEEN_SIGNING_KEY's and, if set, SIXTEEN_NEXT_SIGNING_KEY's: the key
# that signs the releases after this one, which installed systems then
# already trust. Without SIXTEEN_SIGNING_KEY nothing is made (there is no
# repository), and one line says so.
# SIXTEEN_MAINTAINER: who answers for the packages (default: the .deb's).
# SIXTEEN_REPOSITORY_URL: where dist/ is served (default: the project's
#   URL, HOMEPAGE_URL in CMakeLists.txt).
# SOURCE_DATE_EPOCH: the packages' time (the release's commit).
set -eu
LC_ALL=C
export LC_ALL

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
	echo "usage: $0 DIR" >&2
	exit 2
fi
dist=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
key=${SIXTEEN_SIGNING_KEY:-}
next=${SIXTEEN_NEXT_SIGNING_KEY:-}

fail() { echo "make-keyring-packages.sh: $*" >&2; exit 1; }
if [ -z "$key" ]; then
	echo "note: no SIXTEEN_SIGNING_KEY: no keyring packages are made"
	exit 0
fi
[ -n "${SOURCE_DATE_EPOCH:-}" ] || fail "SOURCE_DATE_EPOCH must give the packages' time"
for tool in gpg:gnupg dpkg-deb:dpkg rpmbuild:rpm python3:python3; do
	command -v "${tool%%:*}" >/dev/null || fail "the keyring packages need ${tool%%:*} (Debian: ${tool#*:})"
done
url=$(python3 "$top/scripts/facts.py" url)
url=${url%/}
maintainer=${SIXTEEN_MAINTAINER:-$(python3 "$top/scripts/release_check.py" maintainer)}
version=$(for deb in "$dist"/sixteen_*.deb; do
	[ ! -e "$deb" ] || dpkg-deb -f "$deb" Version
done | sed 's/-[^-]*$//' | sort -u)
case $version in
'' | *"
"*) fail "the sixteen .deb files of $dist give not one version but: ${version:-none}" ;;
esac
licence=$(python3 "$top/scripts/facts.py" project licence)

work=
trap 'rm -rf "$work"' EXIT
trap 'trap "" INT TERM; exit 130' INT
trap 'trap "" INT TERM; exit 143' TERM
work=$(mktemp -d)

keyring=/usr/share/keyrings/sixteen-archive-keyring.gpg
rpm_key=/etc/pki/rpm-gpg/RPM-GPG-KEY-sixteen
echo "== sixteen.sources and sixteen.repo: the repositories for users' systems"
cat >"$dist/sixteen.sources" <<EOF
Types: deb
URIs: $url/apt
Suites: stable
Components: main
Signed-By: $keyring
EOF
# dnf's default skips a repository it cannot read or check, and its
# upgrade then succeeds: here that is an error, so that it is seen.
cat >"$dist/sixteen.repo" <<EOF
[sixteen]
name=sixteen
baseurl=$url/rpm/\$basearch
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=file://$rpm_key
skip_if_unavailable=False
EOF

# The keys, the current one first; only their own signatures on them.
# shellcheck disable=SC2086 # no next key is no word
gpg --batch --export --export-options export-minimal -- "$key" $next >"$work/keys.gpg"
# shellcheck disable=SC2086
gpg --batch --armor --export --export-options export-minimal -- "$key" $next >"$work/keys.asc"
[ -s "$work/keys.gpg" ] || fail "gpg exported no key for $key${next:+ and $next}"
echo "   keys: $(gpg --batch --with-colons --show-keys "$work/keys.gpg" 2>/dev/null |
	awk -F: '$1 == "pub" { p = 1; next } p && $1 == "fpr" { printf "%s ", $10; p = 0 }')"

name=sixteen-archive-keyring
deb=$dist/${name}_$version-1_all.deb
echo "== $(basename "$deb")"
root=$work/deb
mkdir -p "$root/DEBIAN" "$root$(dirname "$keyring")" "$root/usr/share/doc/$name"
cp "$work/keys.gpg" "$root$keyring"
cat >"$root/DEBIAN/control" <<EOF
Package: $name
Version: $version-1
Architecture: all
Maintainer: $maintainer
Section: misc
Priority: optional
Multi-Arch: foreign
Homepage: $url/
Description: OpenPGP keys of the sixteen apt repository
 The keys that sign the sixteen repository, which its apt source
 (sixteen.sources) trusts by Signed-By: the release key, and before a
 change of key the next one too, so that the change reaches the system
 through an ordinary upgrade.
EOF
cp "$top/LICENSE" "$root/usr/share/doc/$name/copyright"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
chmod -R u=rwX,go=rX "$root"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null

echo "== sixteen-release-$version-1.noarch.rpm"
mkdir -p "$work/rpm/SOURCES"
cp "$dist/sixteen.repo" "$work/keys.asc" "$top/LICENSE" "$work/rpm/SOURCES/"
cat >"$work/sixteen-release.spec" <<EOF
Name: sixteen-release
Version: $version
Release: 1
Summary: The sixteen dnf repository and its OpenPGP keys
License: $licence
URL: $url/
BuildArch: noarch
Packager: $maintainer
Vendor: The sixteen project

%description
The dnf repository of sixteen, with its package and repository
signatures checked, and the keys that sign it: the release key, and
before a change of key the next one too, so that the change reaches the
system through an ordinary upgrade.

%install
install -D -m 0644 %{_sourcedir}/sixteen.repo %{buildroot}/etc/yum.repos.d/sixteen.repo
install -D -m 0644 %{_sourcedir}/keys.asc %{buildroot}$rpm_key
install -D -m 0644 %{_sourcedir}/LICENSE %{buildroot}/usr/share/licenses/sixteen-release/LICENSE

%files
%config(noreplace) /etc/yum.repos.d/sixteen.repo
$rpm_key
%license /usr/share/licenses/sixteen-release/LICENSE
EOF
# The release's time and no host, as the sixteen .rpm (cmake/deb-and-rpm.cmake).
rpmbuild -bb --quiet \
	--define "_topdir $work/rpm" \
	--define 'use_source_date_epoch_as_buildtime 1' \
	--define 'clamp_mtime_to_source_date_epoch 1' \
	--define '_buildhost reproducible' \
	--define '_build_id_links none' \
	--define '__os_install_post %{nil}' \
	"$work/sixteen-release.spec" >"$work/rpmbuild.log" 2>&1 ||
	{ cat "$work/rpmbuild.log" >&2; fail "rpmbuild failed"; }
cp "$work/rpm/RPMS/noarch/sixteen-release-$version-1.noarch.rpm" "$dist/"
