#!/bin/sh
# Makes four releases' folders as a release makes them (each its Arch
# Linux package, made of the release archive that cpack packs of its own
# build, signed; its pacman repositories and keyring package; the AUR's
# PKGBUILD; SHA256SUMS): this build's; its packaging-only fix (the next
# pkgrel); the next two patch versions, each built from the source raised
# to it (later-releases.sh). Throwaway keys sign them across a change of
# key: the first two by the old key; the third by the old key, its keyring
# package holding the new one too; the fourth by the new key alone. The
# releases are served from file: URLs to Debian's
# own pacman, as root, in private roots of the test's own, each with its
# own pacman.conf (the README's [sixteen] lines), database, cache, log,
# hooks and keyring, and no network. Cases: the README's setup with
# pacman-key --add and --lsign-key, and its install; a changed index or
# package refused; the removal; the keyring package's setup and the
# upgrades through the fix and the change of key, each to that release's
# own program and manual page, byte for byte, and nothing taken from an
# older index; a system that skipped the middle
# release refused, and back the README's way; the AUR's PKGBUILD built by
# makepkg, as nobody, of the release's own archive, and installed; the
# AUR's source package built, checked and packed by makepkg as nobody, of
# the release's signed source archive, with Arch's flags.
#
#   pacman.sh CPACK BUILD_DIR PRESET SOURCE [LATER]
#   pacman.sh packages     the Debian packages it needs, one a line
#
# PRESET and SOURCE build the later releases; LATER holds them where
# ctest's fixture has made them (tests/later-releases.sh).
set -eu

# What the checks use, as COMMAND:PACKAGE; scripts/install-deps.sh
# installs the packages.
tools='pacman:pacman-package-manager pacman-key:pacman-package-manager repo-add:pacman-package-manager
	makepkg:makepkg bsdtar:libarchive-tools fakeroot:fakeroot zstd:zstd curl:curl gpg:gnupg gpgv:gpgv
	gpgconf:gnupg unshare:util-linux setpriv:util-linux python3:python3 cmake:cmake gzip:gzip
	g++:g++ make:make readelf:binutils'
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"
if [ "${1-}" = packages ]; then
	tool_packages
	exit 0
fi
if [ $# -lt 4 ] || [ $# -gt 5 ]; then
	echo "usage: $0 CPACK BUILD_DIR PRESET SOURCE [LATER]" >&2
	exit 2
fi
cpack=$1 build=$2 preset=$3 source=$4 later_shared=${5-}
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../scripts

need_tools "pacman checks"
if [ "$(id -u)" -ne 0 ]; then
	echo "FAIL: pacman's private roots and its keyrings' mounts need root"
	exit 1
fi
own_runtime "$0" "$@"

# The first folder of the path DIR that nobody cannot enter, or nothing.
closed_to_nobody() { # closed_to_nobody DIR
	closed_rest=${1#/} closed_at=
	while :; do
		setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cd "$1"' sh "${closed_at:-/}" 2>/dev/null ||
			{ echo "${closed_at:-/}"; return 0; }
		[ -n "$closed_rest" ] || return 0
		closed_at=$closed_at/${closed_rest%%/*}
		case $closed_rest in */*) closed_rest=${closed_rest#*/} ;; *) closed_rest= ;; esac
	done
}
# nobody builds the AUR's packages in the test's folder, and reads the
# served release there: a TMPDIR under a home closed to others is left
# for /tmp, and said.
closed=$(closed_to_nobody "${TMPDIR:-/tmp}")
if [ -n "$closed" ]; then
	echo "note: nobody, who runs makepkg here, cannot enter $closed (TMPDIR=${TMPDIR-}): working in /tmp"
	TMPDIR=/tmp
	export TMPDIR
	closed=$(closed_to_nobody /tmp)
	[ -z "$closed" ] || { echo "FAIL: nobody, who runs makepkg here, can enter neither TMPDIR nor /tmp ($closed)"; exit 1; }
fi

tmp=
# The gpg homes' other daemons (a dirmngr that a key lookup starts), then
# every gpg-agent whose home is here, by its process id, then everything
# goes. The mounts live in namespaces that end with their commands.
cleanup() {
	status=$?
	trap "" INT TERM
	if [ -n "$tmp" ]; then
		for home in "$tmp"/gnupg "$tmp"/root-*/etc/pacman.d/gnupg; do
			[ ! -d "$home" ] || gpgconf --homedir "$home" --kill dirmngr >/dev/null 2>&1 || true
		done
		end_gpg_agents "$tmp" || status=1
		rm -rf "$tmp"
	fi
	exit "$status"
}
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with cleanup
tmp=$(new_folder)
# nobody, who builds the AUR's package, reads the served release.
chmod 711 "$tmp"
GNUPGHOME=$tmp/gnupg
export GNUPGHOME
unset SIXTEEN_SIGNING_KEY SIXTEEN_NEXT_SIGNING_KEY SIXTEEN_CODESIGN_CERT SIXTEEN_CODESIGN_KEY SIXTEEN_REQUIRE_SIGNATURE \
	SIXTEEN_PREVIOUS_RELEASE SIXTEEN_REPOSITORY_URL
own_folders
mkdir -m 700 "$GNUPGHOME"

# Where pacman-key --populate reads the keyrings: Arch's folder, or the one
# Debian's pacman-key names in its place.
# pacman 6 sets it in its populate function, pacman 7 as a default.
import_dir=$(sed -n -e "s/^[[:space:]]*\(local \)\{0,1\}KEYRING_IMPORT_DIR='\([^']*\)'\$/\2/p" \
	-e 's/^KEYRING_IMPORT_DIR=\${KEYRING_IMPORT_DIR:-"\([^"]*\)"}$/\1/p' "$(command -v pacman-key)" | head -1)
[ -n "$import_dir" ] && [ -d "$import_dir" ] ||
	{ bad "no folder found where pacman-key --populate reads keyrings (got '$import_dir')"; exit 1; }

rotation_keys "pacman test"

arch=$(cpack_value CPACK_SIXTEEN_PACMAN_ARCHITECTURE)
[ -n "$arch" ] || { bad "no pacman machine in $build/CPackConfig.cmake"; exit 1; }
# The releases, as VERSION-REVISION: this build's (r1), its packaging-only
# fix (fix), and the next two versions (r2, r3), each its own build.
later_builds
r1=$first
read -r fix r2 r3 <<LATER
$later
LATER
served=$tmp/served
SIXTEEN_REPOSITORY_URL=file://$served
export SIXTEEN_REPOSITORY_URL
release() { # release RELEASE DAY KEY NEXT_KEY [PREVIOUS]: $tmp/RELEASE, as a release makes it
	echo "== the release of $1, signed by the $3 key${4:+, naming the $4 key as next}"
	release_build=$(build_of "$1")
	"$cpack" --config "$release_build/CPackConfig.cmake" -G TGZ -B "$tmp/pack-$1" >"$tmp/cpack.log" 2>&1 ||
		{ cat "$tmp/cpack.log"; return 1; }
	mkdir "$tmp/$1"
	cp "$tmp/pack-$1/sixteen-${1%-*}-linux-"*.tar.gz "$tmp/$1/"
	# Its source archive: the tree it was built of, as git archive lays it out.
	if [ "$1" = "$first" ]; then release_source=$source; else release_source=$later_at/$1/source; fi
	tar -C "$release_source" --exclude=./build --exclude=./dist --exclude=./.git --owner=0 --group=0 \
		--transform "s|^\.|sixteen-${1%-*}|" -czf "$tmp/$1/sixteen-${1%-*}.tar.gz" . ||
		{ bad "no source archive of $release_source"; return 1; }
	SOURCE_DATE_EPOCH=$((1700000000 + 86400 * $2)) SIXTEEN_PREVIOUS_RELEASE=${5:-} \
		SIXTEEN_SIGNING_KEY=$(fingerprint "$3") SIXTEEN_NEXT_SIGNING_KEY=${4:+$(fingerprint "$4")} sh -eu -c '
		python3 -B "$1/arch_packages.py" package "$3/CPackConfig.cmake" "$2"/sixteen-*-linux-*.tar.gz "$2"
		python3 -B "$1/signing.py" packages "$2"
		"$1/make-repositories.sh" "$2"
		python3 -B "$1/arch_packages.py" aur "$2"
		python3 -B "$1/signing.py" sums "$2"' sh "$scripts" "$tmp/$1" "$release_build" >"$tmp/release.log" 2>&1 ||
		{ cat "$tmp/release.log"; return 1; }
}
# The fix comes before the change of key, signed as the release it fixes.
release "$r1" 1 old '' || { bad "the release of $r1 failed"; exit 1; }
release "$fix" 2 old '' "$tmp/$r1" || { bad "the release of $fix failed"; exit 1; }
release "$r2" 3 old new "$tmp/$fix" || { bad "the release of $r2 failed"; exit 1; }
release "$r3" 4 new '' "$tmp/$r2" || { bad "the release of $r3 failed"; exit 1; }
package_of() { echo "sixteen-$1-$arch.pkg.tar.zst"; }
keyring_of() { echo "sixteen-keyring-$1-any.pkg.tar.zst"; }
is() { # is WHAT FOUND EXPECTED
	[ "$2" = "$3" ] && ok "$1: $3" || bad "$1: $2, not $3"
}

# What each release holds: its repository keeps the earlier ones'
# packages, the fix beside the release it fixes, each signed by its key,
# its index the newest of each, its keyring package the keys of its place
# in the change, and every signature is good.
releases=
for version in "$r1" "$fix" "$r2" "$r3"; do
	releases="$releases$version "
	repo=$tmp/$version/pacman/$arch
	is "$version: sixteen's versions in pacman/$arch" "$(find "$repo" -name 'sixteen-[0-9]*.pkg.tar.zst' |
		sed "s|.*/sixteen-||; s|-$arch\.pkg\.tar\.zst\$||" | sort -V | tr '\n' ' ')" "$releases"
	is "$version: the packages in its index" "$(bsdtar -tzf "$repo/sixteen.db" | sed -n 's|/desc$||p' | sort | tr '\n' ' ')" \
		"sixteen-$version sixteen-keyring-$version "
	for file in "$repo"/*.pkg.tar.zst "$repo/sixteen.db" "$repo/sixteen.files"; do
		[ -f "$file.sig" ] || bad "$version: ${file##*/} has no .sig"
	done
	if [ -f "$repo/sixteen.db" ] && [ ! -L "$repo/sixteen.db" ] && [ ! -L "$repo/sixteen.files" ] &&
		[ -z "$(find "$repo" -name '*.tar.gz*')" ]; then
		ok "$version: sixteen.db and sixteen.files are plain files, and no repo-add tar beside them"
	else
		bad "$version: pacman/$arch holds $(ls "$repo" | tr '\n' ' ')"
	fi
	check "$version: release_files.py check" python3 -B "$scripts/release_files.py" check "$tmp/$version"
	check "$version: every signature of the release, by its signer's check, with its key" \
		python3 -B "$scripts/release_files.py" verify "$tmp/$version" "$tmp/$version/sixteen-signing-key.asc"
	check "$version: sha256sum -c over the release, its repository included" \
		sh -c 'cd "$1" && sha256sum -c --strict --quiet SHA256SUMS' sh "$tmp/$version"
	case $version in "$r1" | "$fix") expected=$old_key ;; "$r2") expected="$old_key $new_key" ;; *) expected=$new_key ;; esac
	bsdtar -xOf "$tmp/$version/$(keyring_of "$version")" usr/share/pacman/keyrings/sixteen.gpg >"$tmp/keyring.gpg"
	is "$version: the keyring package's keys" "$(keys_of "$tmp/keyring.gpg")" "$expected"
	is "$version: its sixteen-trusted" \
		"$(bsdtar -xOf "$tmp/$version/$(keyring_of "$version")" usr/share/pacman/keyrings/sixteen-trusted | tr '\n' ' ')" \
		"$(for key in $expected; do printf '%s:4: ' "$key"; done)"
done

# The first release's index made again, later, of the same signed
# packages: the same bytes (repo-add's own tar is not).
rm -rf "$tmp/again"
cp -pR "$tmp/$r1" "$tmp/again"
rm -rf "$tmp/again/pacman"
mkdir "$tmp/again-work"
check "$r1: its pacman repository made again" env GNUPGHOME="$GNUPGHOME" python3 -B -c '
import sys
sys.path.insert(0, sys.argv[1])
import repositories
repositories.pacman_repositories(__import__("pathlib").Path(sys.argv[2]), sys.argv[3], None, sys.argv[4], sys.argv[5])
' "$scripts" "$tmp/again" "$old_key" "$tmp/again-work" $((1700000000 + 86400))
for index in sixteen.db sixteen.files; do
	cmp -s "$tmp/again/pacman/$arch/$index" "$tmp/$r1/pacman/$arch/$index" && ok "$r1: $index made again: the same bytes" ||
		bad "$r1: $index made again differs"
done
rm -rf "$tmp/again" "$tmp/again-work"

# The README's [sixteen] lines, with the URL the releases are served at.
sed -n '/^    \[sixteen\]$/,/^$/p' "$here/../README.md" | sed 's/^    //; /^$/d' |
	sed "s|^Server = URL/|Server = $SIXTEEN_REPOSITORY_URL/|" >"$tmp/sixteen.conf"
grep -q "^Server = $SIXTEEN_REPOSITORY_URL/pacman/\\\$arch\$" "$tmp/sixteen.conf" &&
	ok "the README's pacman.conf lines: $(tr '\n' ' ' <"$tmp/sixteen.conf")" ||
	{ bad "no [sixteen] lines with Server = URL/pacman/\$arch in the README"; exit 1; }

# The README's commands that the cases below run, each as one of its lines.
for line in 'sudo pacman-key --add sixteen-signing-key.asc' 'sudo pacman-key --lsign-key FINGERPRINT' \
	'sudo pacman -Syu sixteen' 'sudo pacman -U ./sixteen-keyring-VERSION-1-any.pkg.tar.zst' \
	'sudo pacman-key --populate sixteen' 'makepkg -si' \
	'sudo pacman-key --add sixteen-signing-key.asc && sudo pacman-key --lsign-key FINGERPRINT && sudo pacman -Syu'; do
	grep -qxF "    $line" "$here/../README.md" || bad "the README has no line '$line'"
done
grep -qF '`sudo pacman -Rns sixteen`' "$here/../README.md" || bad "the README does not say 'sudo pacman -Rns sixteen'"

# Served with the files' times, which pacman -Sy compares its index's with,
# as a web server's Last-Modified.
serve() { # serve RELEASE: it at the top of $served, and under releases/VERSION with those served before
	find "$served" -mindepth 1 -maxdepth 1 ! -name releases -exec rm -rf {} + 2>/dev/null || true
	mkdir -p "$served/releases"
	cp -pR "$1/." "$served/"
	serve_version=${1##*/}
	serve_version=${serve_version%-*}
	rm -rf "$served/releases/$serve_version"
	cp -pR "$1" "$served/releases/$serve_version"
}
# A root of pacman's own: Arch's stock [options] (package files given to
# -U checked where signed) and the README's [sixteen].
make_root() { # make_root NAME: $tmp/root-NAME
	make_root_at=$tmp/root-$1
	mkdir -p "$make_root_at/var/lib/pacman" "$make_root_at/var/cache/pacman/pkg" "$make_root_at/var/log" \
		"$make_root_at/etc/pacman.d/gnupg" "$make_root_at/etc/pacman.d/hooks" "$make_root_at/setup"
	{
		printf '[options]\nArchitecture = %s\nSigLevel = Required DatabaseOptional\n' "$arch"
		printf 'LocalFileSigLevel = Optional\n\n'
		cat "$tmp/sixteen.conf"
	} >"$make_root_at/etc/pacman.conf"
}
# pacman, and pacman-key, on a root: no network, so that no key is looked
# up anywhere; pacman-key --populate reads the root's keyrings, bound over
# the folder it reads, in a mount namespace of its own. pacman runs no
# scriptlet: the root has no shell (see scriptlet below).
in_pacman() { # in_pacman ROOT ARG...
	in_pacman_root=$1
	shift
	unshare --net pacman --config "$in_pacman_root/etc/pacman.conf" --root "$in_pacman_root" \
		--dbpath "$in_pacman_root/var/lib/pacman" --cachedir "$in_pacman_root/var/cache/pacman/pkg" \
		--gpgdir "$in_pacman_root/etc/pacman.d/gnupg" --hookdir "$in_pacman_root/etc/pacman.d/hooks" \
		--logfile "$in_pacman_root/var/log/pacman.log" "$@"
}
transact() { in_pacman "$@" --noconfirm --noscriptlet; }
# Inside a chroot (CI's root of another Debian) "/" is no mount point and
# cannot be made private; the namespace that chroot runs in is already.
propagation=private
unshare --mount --propagation private true 2>/dev/null || propagation=unchanged
keys() { # keys ROOT ARG...: pacman-key on ROOT's keyring
	keys_root=$1
	shift
	keys_from=$keys_root/usr/share/pacman/keyrings
	[ -d "$keys_from" ] || keys_from=$tmp/no-keyrings
	mkdir -p "$tmp/no-keyrings"
	unshare --net --mount --propagation "$propagation" sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
		"$keys_from" "$import_dir" pacman-key --config "$keys_root/etc/pacman.conf" \
		--gpgdir "$keys_root/etc/pacman.d/gnupg" "$@"
}
# The keyring package's scriptlet, run as pacman runs it, in the root
# (pacman runs it chrooted, with the system's shell and pacman-key): its
# usr/bin/pacman-key there stands for the system's.
scriptlet() { # scriptlet ROOT FUNCTION
	mkdir -p "$1/usr/bin"
	printf '#!/bin/sh\nexec sh %s/pacman-key-of-root %s "$@"\n' "$tmp" "$1" >"$1/usr/bin/pacman-key"
	chmod 755 "$1/usr/bin/pacman-key"
	(cd "$1" && sh -euc '. "$1"; "$2"' sh "$(echo "$1"/var/lib/pacman/local/sixteen-keyring-*/install)" "$2")
	rm "$1/usr/bin/pacman-key"
}
{
	printf '#!/bin/sh\nset -eu\nimport_dir=%s tmp=%s propagation=%s\n' "$import_dir" "$tmp" "$propagation"
	sed -n '/^keys() {/,/^}/p' "$0"
	printf 'keys "$@"\n'
} >"$tmp/pacman-key-of-root"
version_of() { in_pacman "$1" -Q "${2:-sixteen}" 2>/dev/null | sed 's/^[^ ]* //'; }
runs() { # runs WHAT ROOT: the program installed in ROOT writes its line
	if [ "$("$2/usr/bin/sixteen" | od -An -c | tr -d ' \n')" = '16\n' ]; then
		ok "$1: the installed sixteen writes exactly 16 and a line end"
	else
		bad "$1: the installed sixteen does not write 16"
	fi
}
# What a release's own build made, against what pacman installed, byte
# for byte: the program (the same bytes in every version, since it states
# none) and the manual page that names the version, which makepkg compressed.
own() { # own WHAT ROOT RELEASE
	if cmp -s "$2/usr/bin/sixteen" "$(program_of "$3")" &&
		gzip -dc "$2/usr/share/man/man1/sixteen.1.gz" 2>/dev/null | cmp -s - "$(build_of "$3")/sixteen.1"; then
		ok "$1: its program and manual page are $3's own build's, byte for byte"
	else
		bad "$1: its program or manual page is not $3's own build's"
	fi
}
trusted() { # trusted ROOT: which of the release keys pacman's keyring holds valid (old, new)
	gpg --homedir "$1/etc/pacman.d/gnupg" --batch --with-colons --list-keys 2>/dev/null |
		awk -F: -v old="$old_key" -v new="$new_key" '$1 == "pub" { v = $2; p = 1; next }
			p && $1 == "fpr" { if (v ~ /^[fu]$/ && $10 == old) o = "old"; if (v ~ /^[fu]$/ && $10 == new) n = "new"; p = 0 }
			END { printf "%s", o; if (o && n) printf " "; printf "%s", n }'
}
flip() { python3 "$here/flip-byte.py" "$1" -100; }

readme_setup() { # readme_setup ROOT RELEASE FINGERPRINT WHAT: the README's setup from RELEASE's key, and the install
	cp "$2/sixteen-signing-key.asc" "$1/setup/"
	check "pacman-key --init" keys "$1" --init
	check "pacman-key --add $4" keys "$1" --add "$1/setup/sixteen-signing-key.asc"
	check "pacman-key --lsign-key $4" keys "$1" --lsign-key "$3"
	check "pacman -Syu sixteen" transact "$1" -Syu sixteen
}
echo "== the README's way: the key added and signed locally, then the repository"
readme=$tmp/root-readme
make_root readme
serve "$tmp/$r1"
readme_setup "$readme" "$tmp/$r1" "$old_key" "the old key"
is "README: installed" "$(version_of "$readme")" "$r1"
runs README "$readme"
own README "$readme" "$r1"
# The next release served with a byte of its index changed, then with a
# byte of its package changed: pacman takes nothing from either.
repo=$served/pacman/$arch
serve "$tmp/$fix"
flip "$repo/sixteen.db"
refuse "a changed byte of sixteen.db: refused" transact "$readme" -Syu
grep -qi 'sixteen.db.*\(signature\|corrupted\)\|\(signature\|corrupted\).*sixteen' "$tmp/out" &&
	ok "for the index's signature" || { bad "refused, but not for the signature"; sed 's/^/  /' "$tmp/out"; }
is "nothing upgraded from a changed index" "$(version_of "$readme")" "$r1"
serve "$tmp/$fix"
flip "$repo/$(package_of "$fix")"
refuse "a changed byte of the package: refused" transact "$readme" -Syu
grep -qi 'corrupted\|invalid\|signature' "$tmp/out" && ok "for the package's checksum or signature" ||
	{ bad "refused, but not for the package"; sed 's/^/  /' "$tmp/out"; }
is "nothing upgraded from a changed package" "$(version_of "$readme")" "$r1"
rm -f "$readme/var/cache/pacman/pkg/"*
# Its removal, as the README says, leaves no file of the package.
in_pacman "$readme" -Qlq sixteen >"$tmp/files" || true
grep -q "^$readme/usr/bin/sixteen\$" "$tmp/files" && ! grep -qv "^$readme/" "$tmp/files" ||
	bad "pacman lists not the files of sixteen in the root: $(tr '\n' ' ' <"$tmp/files")"
check "pacman -Rns sixteen" transact "$readme" -Rns sixteen
# Its folders too, which no other package of the root holds.
left=$(while read -r file; do [ ! -e "$file" ] || echo "$file"; done <"$tmp/files")
[ -z "$left" ] && ok "removed: none of its $(wc -l <"$tmp/files") files and folders left in the root" ||
	bad "removed, but left: $left"
refuse "pacman -Q sixteen after the removal" in_pacman "$readme" -Q sixteen

echo "== the keyring package's way, through the fix and the change of key"
keyring=$tmp/root-keyring
set_up() { # set_up ROOT: from the first release's keyring package, alone, as the README says
	make_root "${1##*/root-}"
	serve "$tmp/$r1"
	cp "$tmp/$r1/$(keyring_of "$r1")" "$1/setup/"
	check "pacman -U the keyring package" transact "$1" -U "$1/setup/$(keyring_of "$r1")"
	check "pacman-key --init" keys "$1" --init
	check "pacman-key --populate sixteen" keys "$1" --populate sixteen
	is "the keys trusted" "$(trusted "$1")" old
	check "pacman -Syu sixteen" transact "$1" -Syu sixteen
	is "installed" "$(version_of "$1")" "$r1"
}
set_up "$keyring"
runs keyring "$keyring"
own keyring "$keyring" "$r1"
for version in "$fix" "$r2" "$r3"; do
	serve "$tmp/$version"
	check "pacman -Syu to $version" transact "$keyring" -Syu
	is "upgraded" "$(version_of "$keyring")" "$version"
	is "the keyring package upgraded" "$(version_of "$keyring" sixteen-keyring)" "$version"
	check "the keyring package's post_upgrade scriptlet" scriptlet "$keyring" post_upgrade
	runs "keyring, $version" "$keyring"
	own "keyring, $version" "$keyring" "$version"
	# An older release's index, read again however old its time: the
	# upgrade takes nothing back.
	if [ "$version" = "$r2" ]; then
		serve "$tmp/$fix"
		check "pacman -Syyu from $fix's repository again" transact "$keyring" -Syyu
		is "the index read names" "$(in_pacman "$keyring" -Si sixteen 2>/dev/null | sed -n 's/^Version *: //p')" "$fix"
		is "still" "$(version_of "$keyring")" "$r2"
		is "the keyring package still" "$(version_of "$keyring" sixteen-keyring)" "$r2"
		own "keyring, still $r2" "$keyring" "$r2"
	fi
done
is "the keys trusted after the change" "$(trusted "$keyring")" "old new"
# The scriptlet of a first install leaves a keyring that pacman-key has
# not made alone.
fresh=$tmp/root-fresh
make_root fresh
cp "$tmp/$r3/$(keyring_of "$r3")" "$fresh/setup/"
check "pacman -U the keyring package, into a root without a keyring" \
	transact "$fresh" -U "$fresh/setup/$(keyring_of "$r3")"
check "its post_install scriptlet" scriptlet "$fresh" post_install
grep -q 'sixteen.gpg' "$tmp/out" && bad "post_install populated a keyring that pacman-key has not made" ||
	ok "post_install leaves a keyring that pacman-key has not made alone"

echo "== a system that skipped $r2"
skipped=$tmp/root-skipped
set_up "$skipped"
serve "$tmp/$r3"
refuse "a system that skipped $r2: pacman -Syu is refused" transact "$skipped" -Syu
# In the words the README gives.
if grep -q "key \"$new_key\" is unknown" "$tmp/out" && grep -q 'invalid or corrupted database (PGP signature)' "$tmp/out"; then
	ok "for the index's signature by the new key, which it does not know"
else
	bad "refused, but not for the new key"
	sed 's/^/  /' "$tmp/out"
fi
is "nothing upgraded" "$(version_of "$skipped")" "$r1"
# pacman then refuses every transaction while the refused index is there,
# a pacman -U of a keyring package too: the way back is the README's
# first, the newest release's key.
cp "$tmp/$r3/sixteen-signing-key.asc" "$skipped/setup/"
check "the way back: pacman-key --add the newest release's key" keys "$skipped" --add "$skipped/setup/sixteen-signing-key.asc"
check "then pacman-key --lsign-key it" keys "$skipped" --lsign-key "$new_key"
check "then pacman -Syu" transact "$skipped" -Syu
is "upgraded" "$(version_of "$skipped")" "$r3"
is "the keyring package upgraded" "$(version_of "$skipped" sixteen-keyring)" "$r3"
own skipped "$skipped" "$r3"

echo "== an earlier version, from the newest repository, where only the new key is trusted"
# The index names the newest; the earlier ones stay beside it, signed again
# by the newest release's key.
newer=$tmp/root-new-key
make_root new-key
serve "$tmp/$r3"
readme_setup "$newer" "$tmp/$r3" "$new_key" "the new key"
is "installed" "$(version_of "$newer")" "$r3"
check "pacman -U of $r1 from the repository's folder" \
	transact "$newer" -U "$SIXTEEN_REPOSITORY_URL/pacman/$arch/$(package_of "$r1")"
is "back to" "$(version_of "$newer")" "$r1"
own "back" "$newer" "$r1"

echo "== the AUR's sixteen-bin, built by makepkg as nobody from the release's own files"
aur=$tmp/aur
mkdir -p "$aur/home"
cp "$tmp/$r3/aur/sixteen-bin/PKGBUILD" "$tmp/$r3/aur/sixteen-bin/.SRCINFO" "$aur/"
# An AUR user's makepkg.conf: the system's, for the package's machine.
printf ". /etc/makepkg.conf\nCARCH=%s\nPKGEXT='.pkg.tar.zst'\n" "$arch" >"$aur/makepkg.conf"
chown -R 65534:65534 "$aur"
# In process and IPC namespaces of its own: fakeroot's daemon leaves the
# process group and is ended on EXIT and INT alone, so a TERM to the group
# would leave it and its SysV queues behind.
as_nobody() { # as_nobody COMMAND...: in $aur
	(cd "$aur" && unshare --pid --fork --ipc setpriv --reuid=65534 --regid=65534 --clear-groups -- \
		env -i PATH="$PATH" HOME="$aur/home" LC_ALL=C TMPDIR="$aur" GNUPGHOME="$aur/home/gnupg" "$@")
}
as_nobody makepkg --config "$aur/makepkg.conf" --printsrcinfo >"$tmp/srcinfo" 2>"$tmp/out" ||
	{ bad "makepkg --printsrcinfo failed"; sed 's/^/  /' "$tmp/out"; }
cmp -s "$tmp/srcinfo" "$aur/.SRCINFO" && ok ".SRCINFO is makepkg --printsrcinfo's" ||
	{ bad ".SRCINFO differs from makepkg --printsrcinfo"; diff "$aur/.SRCINFO" "$tmp/srcinfo" | sed 's/^/  /'; }
srcinfo() { sed -n "s/^\t$1 = //p" "$aur/.SRCINFO"; }
url=$(srcinfo "source_$arch") sum=$(srcinfo "sha256sums_$arch")
case $url in
"$SIXTEEN_REPOSITORY_URL/releases/${r3%-*}/sixteen-${r3%-*}-linux-"*.tar.gz) ok "its $arch source is the release's archive, at its URL" ;;
*) bad "its $arch source is '$url'" ;;
esac
grep -qx "$sum  ${url##*/}" "$tmp/$r3/SHA256SUMS" && ok "its $arch sum is SHA256SUMS' line" ||
	bad "its $arch sum '$sum' is not SHA256SUMS' for ${url##*/}"
serve "$tmp/$r3"
check "makepkg builds sixteen-bin of the served release" as_nobody makepkg --config "$aur/makepkg.conf"
built=$(find "$aur" -maxdepth 1 -name "sixteen-bin-$r3-$arch.pkg.tar.zst")
[ -n "$built" ] || bad "makepkg made no sixteen-bin-$r3-$arch.pkg.tar.zst"
aur_root=$tmp/root-aur
make_root aur
cp "$built" "$aur_root/setup/"
check "pacman -U sixteen-bin, in a fresh root" transact "$aur_root" -U "$aur_root/setup/${built##*/}"
is "sixteen-bin installed" "$(version_of "$aur_root" sixteen-bin)" "$r3"
bsdtar -xOf "$tmp/$r3/pacman/$arch/$(package_of "$r3")" usr/bin/sixteen >"$tmp/repository-sixteen"
cmp -s "$aur_root/usr/bin/sixteen" "$tmp/repository-sixteen" &&
	ok "its usr/bin/sixteen is the repository package's, byte for byte" ||
	bad "its usr/bin/sixteen differs from the repository package's"
runs AUR "$aur_root"
own AUR "$aur_root" "$r3"

echo "== the AUR's sixteen, built from the signed source archive by makepkg as nobody, with Arch's flags"
aur=$tmp/aur-source
mkdir -p "$aur/home"
mkdir -m 700 "$aur/home/gnupg"
cp "$tmp/$r3/aur/sixteen/PKGBUILD" "$tmp/$r3/aur/sixteen/.SRCINFO" "$aur/"
cp "$tmp/$r3/sixteen-signing-key.asc" "$aur/home/"
# Arch's own compiler and linker flags (its makepkg.conf), check() on.
{
	printf ". /etc/makepkg.conf\nCARCH=%s\nPKGEXT='.pkg.tar.zst'\nBUILDENV=(!distcc !color !ccache check !sign)\n" "$arch"
	case $arch in x86_64) printf 'CFLAGS="-march=x86-64 -mtune=generic -fcf-protection -mno-omit-leaf-frame-pointer"\n' ;; *) printf 'CFLAGS=\n' ;; esac
	printf 'CFLAGS="$CFLAGS -O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 -Wformat -Werror=format-security -fstack-clash-protection -fno-omit-frame-pointer"\n'
	printf 'CXXFLAGS="$CFLAGS -Wp,-D_GLIBCXX_ASSERTIONS"\n'
	printf 'LDFLAGS="-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now -Wl,-z,pack-relative-relocs"\n'
} >"$aur/makepkg.conf"
chown -R 65534:65534 "$aur"
as_nobody makepkg --config "$aur/makepkg.conf" --printsrcinfo >"$tmp/srcinfo" 2>"$tmp/out" ||
	{ bad "makepkg --printsrcinfo failed"; sed 's/^/  /' "$tmp/out"; }
cmp -s "$tmp/srcinfo" "$aur/.SRCINFO" && ok "sixteen's .SRCINFO is makepkg --printsrcinfo's" ||
	{ bad "sixteen's .SRCINFO differs from makepkg --printsrcinfo"; diff "$aur/.SRCINFO" "$tmp/srcinfo" | sed 's/^/  /'; }
is "its sources" "$(srcinfo source | tr '\n' ' ')" \
	"$SIXTEEN_REPOSITORY_URL/releases/${r3%-*}/sixteen-${r3%-*}.tar.gz $SIXTEEN_REPOSITORY_URL/releases/${r3%-*}/sixteen-${r3%-*}.tar.gz.asc "
is "the key it checks them by" "$(srcinfo validpgpkeys)" "$new_key"
grep -qx "$(srcinfo sha256sums | head -1)  sixteen-${r3%-*}.tar.gz" "$tmp/$r3/SHA256SUMS" &&
	ok "its sum is SHA256SUMS' line" || bad "its sum is not SHA256SUMS' for sixteen-${r3%-*}.tar.gz"
# An AUR user's trust: the release key in nobody's own keyring.
check "the release key imported by nobody" as_nobody gpg --batch --import "$aur/home/sixteen-signing-key.asc"
serve "$tmp/$r3"
# The signature changed: makepkg refuses the source before it builds.
cp "$served/releases/${r3%-*}/sixteen-${r3%-*}.tar.gz.asc" "$tmp/good.asc"
cp "$tmp/$r3/sixteen-signing-key.asc" "$served/releases/${r3%-*}/sixteen-${r3%-*}.tar.gz.asc"
# Debian's makepkg has no pacman database to find the dependencies in.
refuse "makepkg of a source archive whose signature is another file" \
	as_nobody makepkg --config "$aur/makepkg.conf" --nodeps --verifysource
grep -q 'One or more PGP signatures could not be verified' "$tmp/out" && ok "for its signature" ||
	{ bad "refused, but not for its signature"; sed 's/^/  /' "$tmp/out"; }
cp "$tmp/good.asc" "$served/releases/${r3%-*}/sixteen-${r3%-*}.tar.gz.asc"
rm -f "$aur/sixteen-${r3%-*}.tar.gz.asc"
check "makepkg builds, checks and packs sixteen of the served source archive" \
	as_nobody makepkg --config "$aur/makepkg.conf" --nodeps
grep -q 'Starting check()' "$tmp/out" && grep -q '100% tests passed' "$tmp/out" &&
	ok "its check() ran ctest, and every test passed or was skipped" || bad "its check() ran no ctest that passed"
grep -q 'Verifying source file signatures with gpg' "$tmp/out" && grep -q "sixteen-${r3%-*}.tar.gz ... Passed" "$tmp/out" &&
	ok "its signature checked" || bad "makepkg's output shows no signature check"
built=$(find "$aur" -maxdepth 1 -name "sixteen-$r3-$arch.pkg.tar.zst")
if [ -n "$built" ]; then
	mkdir "$aur/unpacked"
	bsdtar -xf "$built" -C "$aur/unpacked"
	runs "AUR source" "$aur/unpacked"
	is "its files" "$(cd "$aur/unpacked" && find usr -type f | sort | tr '\n' ' ')" \
		"usr/bin/sixteen usr/share/licenses/sixteen/LICENSE usr/share/man/man1/sixteen.1.gz "
	readelf -d "$aur/unpacked/usr/bin/sixteen" | grep -q 'NEEDED.*libc\.so' &&
		ok "its program links the C library dynamically" || bad "its program needs no libc.so"
else
	bad "makepkg made no sixteen-$r3-$arch.pkg.tar.zst"
fi

# end_gpg_agents waits until each agent it ends is gone.
for home in "$tmp"/gnupg "$tmp"/root-*/etc/pacman.d/gnupg; do
	gpgconf --homedir "$home" --kill dirmngr >/dev/null 2>&1 || true
done
check "every gpg-agent of $tmp ended, by its process id" end_gpg_agents "$tmp"
if grep -q "$tmp" /proc/mounts; then bad "left mounted: $(grep "$tmp" /proc/mounts)"; else ok "nothing left mounted"; fi
# shellcheck disable=SC2009 # a process's arguments name its folder
if ps -eo args | grep -v grep | grep -q "$tmp"; then bad "left running: $(ps -eo pid,args | grep -v grep | grep "$tmp")"; else ok "nothing left running"; fi

[ "$fail" -eq 0 ] && echo "all passed"
exit "$fail"
