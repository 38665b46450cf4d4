#!/bin/sh
# Signs a release's files with the keys that the environment names, and
# writes the checksums over them.
#
#   scripts/sign-release.sh check        the keys given, before anything is built
#   scripts/sign-release.sh packages DIR signs, in place, each .rpm of DIR and
#                                        each .exe inside each .zip of DIR, and
#                                        writes the public key beside them
#   scripts/sign-release.sh installers DIR  signs, in place, each .msi of DIR
#                                        (made after packages, from the signed
#                                        zips' programs)
#   (which files those are, the table of release files says:
#   scripts/release_files.py)
#   scripts/sign-release.sh sums DIR     SHA256SUMS over every file of DIR
#                                        (scripts/checksums.py), then
#                                        its detached signature
#
# SIXTEEN_SIGNING_KEY: an OpenPGP key id or fingerprint, in gpg's keyring
#   (GNUPGHOME honoured): signs the .rpm files and SHA256SUMS.
# SIXTEEN_CODESIGN_CERT, SIXTEEN_CODESIGN_KEY: a PEM certificate (or chain)
#   and its private key: Authenticode for the Windows executables.
# SIXTEEN_NEXT_SIGNING_KEY: the key that signs the releases after this one,
#   in gpg's keyring too: it signs SHA256SUMS beside the release key, so
#   that a release signed with it alone can check this one, and the
#   keyring packages carry it (scripts/make-keyring-packages.sh).
# SIXTEEN_REQUIRE_SIGNATURE=1: a key missing is an error, not a note.
#
# A key with a passphrase gets it from gpg-agent, as gpg always does; no
# key, passphrase or file of them is printed or copied anywhere.
set -eu

usage() {
	echo "usage: $0 check | packages DIR | installers DIR | sums DIR" >&2
	exit 2
}
[ $# -ge 1 ] || usage
top=$(cd "$(dirname "$0")/.." && pwd)
gpg_key=${SIXTEEN_SIGNING_KEY:-}
next_key=${SIXTEEN_NEXT_SIGNING_KEY:-}
cert=${SIXTEEN_CODESIGN_CERT:-}
cert_key=${SIXTEEN_CODESIGN_KEY:-}
# What a signature names as the signer's page: the project's.
url=$(python3 "$top/scripts/targets.py" project homepage)

fail() { echo "sign-release.sh: $*" >&2; exit 1; }
need() { # need PROGRAM PACKAGE: PROGRAM on PATH, or fail naming Debian's PACKAGE
	command -v "$1" >/dev/null || fail "signing needs $1 (Debian: $2)"
}

check() {
	if [ -n "$gpg_key" ]; then
		need gpg gnupg
		gpg --batch --list-secret-keys -- "$gpg_key" >/dev/null 2>&1 ||
			fail "SIXTEEN_SIGNING_KEY: gpg has no secret key '$gpg_key' (GNUPGHOME=${GNUPGHOME:-~/.gnupg})"
	fi
	if [ -n "$next_key" ]; then
		[ -n "$gpg_key" ] || fail "SIXTEEN_NEXT_SIGNING_KEY follows a SIXTEEN_SIGNING_KEY: give both"
		gpg --batch --list-secret-keys -- "$next_key" >/dev/null 2>&1 ||
			fail "SIXTEEN_NEXT_SIGNING_KEY: gpg has no secret key '$next_key' (GNUPGHOME=${GNUPGHOME:-~/.gnupg})"
	fi
	if [ -n "$cert" ] || [ -n "$cert_key" ]; then
		[ -n "$cert" ] && [ -n "$cert_key" ] ||
			fail "SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY go together: give both"
		for file in "$cert" "$cert_key"; do
			[ -r "$file" ] || fail "cannot read the code-signing file $file"
		done
		need osslsigncode osslsigncode
		need python3 python3
	fi
	missing=
	[ -n "$gpg_key" ] || missing="SIXTEEN_SIGNING_KEY (an OpenPGP key)"
	[ -n "$cert" ] ||
		missing="${missing:+$missing and }SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY (a code-signing certificate and its key)"
	[ -n "$missing" ] || return 0
	if [ "${SIXTEEN_REQUIRE_SIGNATURE:-}" = 1 ]; then
		fail "SIXTEEN_REQUIRE_SIGNATURE=1, but the environment lacks $missing"
	fi
	if [ -z "$gpg_key" ] && [ -z "$cert" ]; then
		echo "note: no signing keys given: the release is unsigned"
	elif [ -z "$gpg_key" ]; then
		echo "note: no SIXTEEN_SIGNING_KEY: SHA256SUMS and the .rpm files are not signed"
	else
		echo "note: no SIXTEEN_CODESIGN_CERT and SIXTEEN_CODESIGN_KEY: the Windows executables are not signed"
	fi
}

# Each .exe in the zip signed, the zip otherwise as it was (scripts/sign_zip.py).
sign_zip() { # sign_zip ZIP
	python3 -B "$top/scripts/sign_zip.py" "$1" "$cert" "$cert_key" "$url"
}

# A Windows Installer package, signed as the executables are; the
# program inside keeps its own signature.
sign_msi() { # sign_msi MSI
	echo "signing $(basename "$1")"
	# No timestamp: no time server is reached from here.
	osslsigncode sign -certs "$cert" -key "$cert_key" -h sha256 -n sixteen -i "$url" \
		-in "$1" -out "$1.signed" >/dev/null || { rm -f "$1.signed"; fail "could not sign $1"; }
	mv "$1.signed" "$1"
}

# each SIGNER DIR COMMAND: COMMAND FILE for each file of DIR that the table
# of release files (scripts/release_files.py) says SIGNER signs.
each() {
	each_list=$(python3 "$top/scripts/release_files.py" list --signed-by "$1" "$2")
	each_command=$3
	[ -n "$each_list" ] || return 0
	while IFS= read -r each_file <&3; do
		"$each_command" "$each_file"
	done 3<<EOF
$each_list
EOF
}

installers() {
	[ -z "$cert" ] || each authenticode "$1" sign_msi
}

# Debian's rpm macros name gpg2, which Debian does not ship. The agent's
# pinentry asks on this terminal, if there is one (rpmsign warns when it
# finds none and GPG_TTY is unset).
sign_rpm() { # sign_rpm RPM
	need rpmsign rpm
	echo "signing $(basename "$1")"
	GPG_TTY=${GPG_TTY-$(tty -s && tty || true)} rpmsign --addsign \
		--define "__gpg $(command -v gpg)" \
		--define "_gpg_name $gpg_key" \
		--define '_gpg_digest_algo sha256' \
		"$1" >/dev/null
}

packages() {
	dir=$1
	[ -z "$cert" ] || each authenticode-in-zip "$dir" sign_zip
	if [ -n "$gpg_key" ]; then
		each rpmsign "$dir" sign_rpm
		echo "writing sixteen-signing-key.asc: the public key${next_key:+, and the next one}"
		# shellcheck disable=SC2086 # no next key is no word
		gpg --batch --armor --export-options export-minimal --export -- "$gpg_key" $next_key \
			>"$dir/sixteen-signing-key.asc"
	fi
}

# Every file, the repositories' too, by its path from DIR: the checksums
# are taken after signing, so they cover the signed files.
sums() {
	dir=$1
	(
		cd "$dir"
		rm -f SHA256SUMS SHA256SUMS.asc
		python3 "$top/scripts/checksums.py" write .
		if [ -n "$gpg_key" ]; then
			echo "writing SHA256SUMS.asc: its signature${next_key:+ by both keys}"
			# shellcheck disable=SC2086 # no next key is no word
			gpg --batch --armor --digest-algo SHA256 --local-user "$gpg_key" \
				${next_key:+--local-user "$next_key"} \
				--output SHA256SUMS.asc --detach-sign SHA256SUMS
		fi
	)
}

case $1 in
check) [ $# -eq 1 ] || usage; check ;;
packages | installers | sums)
	[ $# -eq 2 ] && [ -d "$2" ] || usage
	check >/dev/null
	"$1" "$2"
	;;
*) usage ;;
esac
