#!/bin/sh
# Packs a build of sixteen as a release packs it, then signs what a
# release signs with scripts/signing.py, with throwaway keys made
# here: an OpenPGP key in a GNUPGHOME of its own and a self-signed
# code-signing certificate. Checks each signature with the public part
# alone (SHA256SUMS.asc with the exported key, each .rpm with rpm -K in an
# rpm database of its own, each .exe with osslsigncode verify), that a
# changed file fails it, that a removed Authenticode
# signature gives back the unsigned executable, that a Windows installer
# made from the signed zip is signed and holds the signed program, the
# unsigned path, and that a release required to be signed stops without
# keys.
#
#   signing.sh CMAKE CPACK BUILD_DIR GENERATORS    e.g. 'TGZ;DEB;RPM' or ZIP
#   signing.sh packages     the Debian packages it needs, one a line
set -eu

# What the checks use, as COMMAND:PACKAGE (the .rpm's, rpm and rpmsign,
# where it packs one, come with the package test's);
# scripts/install-deps.sh installs the packages.
tools='gpg:gnupg gpgv:gpgv gpgconf:gnupg openssl:openssl osslsigncode:osslsigncode python3:python3'
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"
if [ "${1-}" = packages ]; then
	tool_packages
	exit 0
fi
if [ $# -ne 4 ]; then
	echo "usage: $0 CMAKE CPACK BUILD_DIR GENERATORS" >&2
	exit 2
fi
cmake=$1 cpack=$2 build=$3 generators=$4
here=$(cd "$(dirname "$0")" && pwd)
signing=$here/../scripts/signing.py

case ";$generators;" in *";RPM;"*) tools="$tools rpm:rpm rpmsign:rpm" ;; esac
# The Windows installer's (Windows presets install them).
case ";$generators;" in *";ZIP;"*) tools="$tools wixl:wixl msibuild:msitools msiextract:msitools" ;; esac
need_tools "signing checks"

# The gpg-agents of a folder (scripts/signing.py); end_gpg_agents ends them.
gpg_agents() { python3 -B "$signing" agents "$1"; }

tmp=
cleanup() {
	status=$?
	trap "" INT TERM
	if [ -n "$tmp" ]; then
		end_gpg_agents "$tmp" || status=1
		rm -rf "$tmp"
	fi
	exit "$status"
}
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with cleanup
tmp=$(new_folder)
# The keys live in $tmp alone; the agent that gpg starts for them is
# ended with the test, by its process id, whatever happens.
GNUPGHOME=$tmp/gnupg
export GNUPGHOME
unset SIXTEEN_SIGNING_KEY SIXTEEN_NEXT_SIGNING_KEY SIXTEEN_CODESIGN_CERT SIXTEEN_CODESIGN_KEY SIXTEEN_REQUIRE_SIGNATURE \
	SIXTEEN_PREVIOUS_RELEASE
own_folders
mkdir -m 700 "$GNUPGHOME"
flip() { # flip FILE OFFSET: one byte of FILE changed
	python3 "$here/flip-byte.py" "$1" "$2"
}
members() { # members ZIP: each member's name, time and mode, in order
	python3 -B "$here/../scripts/sign_zip.py" members "$1"
}

echo "packing ($generators) ..."
"$cpack" --config "$build/CPackConfig.cmake" -G "$generators" -B "$tmp/packed" >"$tmp/cpack.log" 2>&1 || {
	cat "$tmp/cpack.log"
	bad "cpack failed"
	exit 1
}
mkdir "$tmp/unsigned"
find "$tmp/packed" -maxdepth 1 -type f -exec cp {} "$tmp/unsigned/" \;
ls "$tmp/unsigned"
# Each generator whose files are signed made one: the checks below of
# none would pass on nothing.
for made in RPM:rpm ZIP:zip; do
	case ";$generators;" in *";${made%%:*};"*) ;; *) continue ;; esac
	found=$(find "$tmp/unsigned" -maxdepth 1 -name "*.${made#*:}" | wc -l)
	if [ "$found" -gt 0 ]; then
		ok "cpack made $found .${made#*:} file(s) to sign"
	else
		bad "cpack's ${made%%:*} generator made no .${made#*:} file to sign"
	fi
done

# Without keys: the files are left as they are, with checksums and no
# signature, and one line says so.
cp -R "$tmp/unsigned" "$tmp/plain"
python3 -B "$signing" check >"$tmp/check.out" 2>&1
if [ "$(wc -l <"$tmp/check.out")" -eq 1 ] && grep -q unsigned "$tmp/check.out"; then
	ok "without keys, one line: $(cat "$tmp/check.out")"
else
	bad "without keys, check says:"
	sed 's/^/  /' "$tmp/check.out"
fi
check "unsigned: packages and sums" sh -c 'python3 -B "$1" packages "$2" && python3 -B "$1" sums "$2"' sh "$signing" "$tmp/plain"
for file in "$tmp/unsigned"/*; do
	cmp -s "$file" "$tmp/plain/${file##*/}" || bad "unsigned: $(basename "$file") was changed"
done
(cd "$tmp/unsigned" && LC_ALL=C ls) >"$tmp/expected"
(cd "$tmp/plain" && LC_ALL=C ls) >"$tmp/found"
if printf 'SHA256SUMS\n' | cat - "$tmp/expected" | LC_ALL=C sort | cmp -s - "$tmp/found"; then
	ok "unsigned: the files and SHA256SUMS, no signature and no key"
else
	bad "unsigned: holds $(tr '\n' ' ' <"$tmp/found")"
fi
check "unsigned: sha256sum -c SHA256SUMS" sh -c 'cd "$1" && sha256sum -c SHA256SUMS' sh "$tmp/plain"
refuse "SIXTEEN_REQUIRE_SIGNATURE=1 without keys fails" env SIXTEEN_REQUIRE_SIGNATURE=1 python3 -B "$signing" check
grep -q 'SIXTEEN_SIGNING_KEY' "$tmp/out" && grep -q 'SIXTEEN_CODESIGN_CERT' "$tmp/out" ||
	bad "the failure names neither key: $(cat "$tmp/out")"

echo "making throwaway keys ..."
gpg --batch --passphrase '' --quick-gen-key 'sixteen signing test <signing-test@example.invalid>' \
	rsa2048 sign 1d >"$tmp/gpg.log" 2>&1 || { cat "$tmp/gpg.log"; bad "gpg made no key"; exit 1; }
fingerprint=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '/^fpr:/ { print $10; exit }')
for name in code other; do
	openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=sixteen $name-signing test" \
		-addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
		-keyout "$tmp/$name.key" -out "$tmp/$name.pem" >"$tmp/openssl.log" 2>&1 ||
		{ cat "$tmp/openssl.log"; bad "openssl made no certificate"; exit 1; }
done

refuse "a key gpg does not have fails" env SIXTEEN_SIGNING_KEY=0000000000000000 python3 -B "$signing" check
refuse "a next key gpg does not have fails" \
	env SIXTEEN_SIGNING_KEY="$fingerprint" SIXTEEN_NEXT_SIGNING_KEY=0000000000000000 python3 -B "$signing" check
grep -q SIXTEEN_NEXT_SIGNING_KEY "$tmp/out" || bad "the failure does not name the next key: $(cat "$tmp/out")"
refuse "SIXTEEN_REQUIRE_SIGNATURE=1 with the OpenPGP key alone fails" \
	env SIXTEEN_REQUIRE_SIGNATURE=1 SIXTEEN_SIGNING_KEY="$fingerprint" python3 -B "$signing" check
if grep -q SIXTEEN_CODESIGN_CERT "$tmp/out" && ! grep -q SIXTEEN_SIGNING_KEY "$tmp/out"; then
	ok "it names the code-signing certificate alone"
else
	bad "the failure names: $(cat "$tmp/out")"
fi

# Signed, every key given and required.
cp -R "$tmp/unsigned" "$tmp/signed"
SIXTEEN_SIGNING_KEY=$fingerprint SIXTEEN_CODESIGN_CERT=$tmp/code.pem SIXTEEN_CODESIGN_KEY=$tmp/code.key \
	SIXTEEN_REQUIRE_SIGNATURE=1 sh -c 'python3 -B "$1" check && python3 -B "$1" packages "$2" && python3 -B "$1" sums "$2"' \
	sh "$signing" "$tmp/signed" >"$tmp/sign.out" 2>&1 || {
	cat "$tmp/sign.out"
	bad "signing failed"
	exit 1
}
sed 's/^/  /' "$tmp/sign.out"
if grep -qi -e 'private' -e 'passphrase' -e 'BEGIN' "$tmp/sign.out" ||
	grep -rqi 'PRIVATE KEY' "$tmp/signed"; then
	bad "key material in the output or the release"
else
	ok "no key material printed or written beside the files"
fi
grep -q 'BEGIN PGP PUBLIC KEY BLOCK' "$tmp/signed/sixteen-signing-key.asc" ||
	bad "sixteen-signing-key.asc is no armored public key"

# SHA256SUMS: with only the exported public key, in a keyring of its own.
gpg --dearmor <"$tmp/signed/sixteen-signing-key.asc" >"$tmp/release-key.gpg"
check "SHA256SUMS.asc verifies with the exported key alone" \
	gpgv --keyring "$tmp/release-key.gpg" "$tmp/signed/SHA256SUMS.asc" "$tmp/signed/SHA256SUMS"
grep -q "$fingerprint" "$tmp/out" || bad "gpgv did not name the key $fingerprint"
check "SHA256SUMS covers every signed file" sh -c 'cd "$1" && sha256sum -c --strict SHA256SUMS' sh "$tmp/signed"
for file in "$tmp/signed"/*; do
	case ${file##*/} in SHA256SUMS | SHA256SUMS.asc) continue ;; esac
	grep -q "  ${file##*/}\$" "$tmp/signed/SHA256SUMS" || bad "SHA256SUMS leaves out ${file##*/}"
done
cp "$tmp/signed/SHA256SUMS" "$tmp/changed-sums"
flip "$tmp/changed-sums" 0
refuse "a changed SHA256SUMS fails" \
	gpgv --keyring "$tmp/release-key.gpg" "$tmp/signed/SHA256SUMS.asc" "$tmp/changed-sums"

# Each .rpm, in an rpm database of the test's own.
for rpm in "$tmp/signed"/*.rpm; do
	[ -e "$rpm" ] || continue
	name=${rpm##*/}
	db=$tmp/rpmdb
	rm -rf "$db"
	rpm --dbpath "$db" --initdb
	refuse "$name: rpm -K fails before the key is imported" rpm --dbpath "$db" -K "$rpm"
	rpm --dbpath "$db" --import "$tmp/signed/sixteen-signing-key.asc"
	check "$name: rpm -K" rpm --dbpath "$db" -K "$rpm"
	grep -q ': digests signatures OK$' "$tmp/out" || bad "$name: rpm -K says $(cat "$tmp/out")"
	key=$(rpm -qp --qf '%{RSAHEADER:pgpsig}' "$rpm" 2>/dev/null)
	case $key in
	*"$(printf '%s' "$fingerprint" | tail -c 16 | tr A-F a-f)") ok "$name: signed by the key: $key" ;;
	*) bad "$name: signed by $key, not $fingerprint" ;;
	esac
	check "$name: the unsigned package has digests alone" rpm --dbpath "$db" -K "$tmp/unsigned/$name"
	grep -q ': digests OK$' "$tmp/out" || bad "$name: unsigned, rpm -K says $(cat "$tmp/out")"
	digests='%{SHA256HEADER} %{PAYLOADDIGEST}'
	if [ "$(rpm -qp --nosignature --qf "$digests" "$rpm")" = \
		"$(rpm -qp --nosignature --qf "$digests" "$tmp/unsigned/$name")" ]; then
		ok "$name: the unsigned package's header and payload, signed"
	else
		bad "$name: signing changed the header or the payload"
	fi
	cp "$rpm" "$tmp/changed.rpm"
	flip "$tmp/changed.rpm" $(($(wc -c <"$rpm") - 100))
	refuse "$name: changed, rpm -K fails" rpm --dbpath "$db" -K "$tmp/changed.rpm"
done

# Each executable in each zip: Authenticode with SHA-256, no timestamp.
for zip in "$tmp/signed"/*.zip; do
	[ -e "$zip" ] || continue
	name=${zip##*/}
	rm -rf "$tmp/zip-signed" "$tmp/zip-unsigned"
	mkdir "$tmp/zip-signed" "$tmp/zip-unsigned"
	(cd "$tmp/zip-signed" && "$cmake" -E tar xf "$zip")
	(cd "$tmp/zip-unsigned" && "$cmake" -E tar xf "$tmp/unsigned/$name")
	members "$zip" >"$tmp/members-signed"
	members "$tmp/unsigned/$name" >"$tmp/members-unsigned"
	if cmp -s "$tmp/members-signed" "$tmp/members-unsigned"; then
		ok "$name: the same members, in order, with their times and modes"
	else
		bad "$name: the members differ"
		diff "$tmp/members-unsigned" "$tmp/members-signed" || true
	fi
	exes=$(cd "$tmp/zip-signed" && find . -name '*.exe' -type f)
	[ -n "$exes" ] || bad "$name holds no executable"
	(cd "$tmp/zip-signed" && find . -type f ! -name '*.exe') | while read -r other; do
		cmp -s "$tmp/zip-signed/$other" "$tmp/zip-unsigned/$other" || echo "$other"
	done >"$tmp/changed-others"
	[ ! -s "$tmp/changed-others" ] || bad "$name: signing changed $(cat "$tmp/changed-others")"
	for exe in $exes; do
		signed=$tmp/zip-signed/$exe
		what="$name: ${exe#./}"
		check "$what: osslsigncode verify -CAfile" osslsigncode verify -CAfile "$tmp/code.pem" -in "$signed"
		grep -q 'Message digest algorithm *: SHA256' "$tmp/out" || bad "$what: not SHA-256"
		grep -q 'Signature verification: ok' "$tmp/out" || bad "$what: verify says $(cat "$tmp/out")"
		grep -q 'Timestamp is not available' "$tmp/out" || bad "$what: has a timestamp"
		refuse "$what: another certificate does not vouch for it" \
			osslsigncode verify -CAfile "$tmp/other.pem" -in "$signed"
		refuse "$what: the unsigned executable has no signature" \
			osslsigncode verify -CAfile "$tmp/code.pem" -in "$tmp/zip-unsigned/$exe"
		cp "$signed" "$tmp/changed.exe"
		flip "$tmp/changed.exe" 1040
		refuse "$what: a byte changed, verify fails" \
			osslsigncode verify -CAfile "$tmp/code.pem" -in "$tmp/changed.exe"
		rm -f "$tmp/removed.exe"
		osslsigncode remove-signature -in "$signed" -out "$tmp/removed.exe" >/dev/null
		if cmp "$tmp/removed.exe" "$tmp/zip-unsigned/$exe"; then
			ok "$what: with its signature removed, the unsigned build's bytes"
		else
			bad "$what: with its signature removed, not the unsigned build's bytes"
		fi
	done
	# Its installer, made from the signed zip as the release makes it, then
	# signed itself: the program inside keeps its own signature.
	rm -rf "$tmp/installer" "$tmp/extracted"
	mkdir "$tmp/installer" "$tmp/extracted"
	msi=$tmp/installer/${name%.zip}.msi
	SOURCE_DATE_EPOCH=1700000000 python3 "$here/../scripts/windows_installer.py" -o "$msi" "$zip" >"$tmp/out" 2>&1 ||
		{ cat "$tmp/out"; bad "$name: no installer made"; continue; }
	cp "$msi" "$tmp/unsigned.msi"
	check "$name: signing.py installers" env SIXTEEN_CODESIGN_CERT="$tmp/code.pem" \
		SIXTEEN_CODESIGN_KEY="$tmp/code.key" python3 -B "$signing" installers "$tmp/installer"
	what="${msi##*/}"
	check "$what: osslsigncode verify -CAfile" osslsigncode verify -CAfile "$tmp/code.pem" -in "$msi"
	grep -q 'Message digest algorithm *: SHA256' "$tmp/out" || bad "$what: not SHA-256"
	grep -q 'Signature verification: ok' "$tmp/out" || bad "$what: verify says $(cat "$tmp/out")"
	refuse "$what: another certificate does not vouch for it" \
		osslsigncode verify -CAfile "$tmp/other.pem" -in "$msi"
	refuse "$what: the unsigned installer has no signature" \
		osslsigncode verify -CAfile "$tmp/code.pem" -in "$tmp/unsigned.msi"
	cp "$msi" "$tmp/changed.msi"
	flip "$tmp/changed.msi" $(($(wc -c <"$msi") / 2))
	refuse "$what: a byte changed, verify fails" \
		osslsigncode verify -CAfile "$tmp/code.pem" -in "$tmp/changed.msi"
	msiextract -C "$tmp/extracted" "$msi" >/dev/null
	inside=$(find "$tmp/extracted" -name sixteen.exe -type f)
	for exe in $exes; do
		case $exe in */sixteen.exe) ;; *) continue ;; esac
		if [ -n "$inside" ] && cmp -s "$inside" "$tmp/zip-signed/$exe"; then
			ok "$what: holds the zip's signed program, byte for byte"
		else
			bad "$what: does not hold the zip's signed program"
		fi
	done
	check "$what: the program inside verifies" osslsigncode verify -CAfile "$tmp/code.pem" -in "$inside"
done

# The agent ends with the test: it must be found, wherever its socket is.
if [ -z "$(gpg_agents "$tmp")" ]; then
	bad "no gpg-agent of $GNUPGHOME found to end"
else
	check "its gpg-agent ended, by its process id" end_gpg_agents "$tmp"
fi

[ "$fail" -eq 0 ] && echo "all passed"
exit "$fail"
