#!/bin/sh
# install.sh, the release's one-line installer, run as users run it
# against releases published as CONTRIBUTING's "Publishing" lays them out
# and served from a loopback HTTP server in the test's temporary folder
# (tests/http_serve.py): `curl -fsSL URL/install.sh | dash` into a fresh
# HOME; busybox sh with busybox wget alone (a PATH of busybox's applets);
# each `uname -m` through a stand-in, the program it installed run (under
# qemu for another machine) writing exactly 16 and a line feed; a changed
# archive byte, a truncated archive and a server that stops halfway, each
# refused with the earlier install left as it was and no file of the run
# left; --version of a signed earlier release refused without gpgv,
# refused for a forged or changed SHA256SUMS, installed with gpgv (and
# with sq, where sq 0.x is installed); running twice changes nothing;
# --uninstall leaves nothing, --modify-path's line included; a read-only
# prefix gets a clear error; a full disk leaves the earlier install as it
# was; the script itself cut short runs nothing. dash runs most cases,
# bash the upgrade, busybox sh its own.
#
#   install-script.sh build CPACK BUILD_DIR [EMULATOR...]
#       two releases packed of this build: the build's version, unsigned
#       (made with SIXTEEN_REPOSITORY_URL at the server) and signed, and
#       an earlier version, signed, by a throwaway key; every machine's
#       archive of them holds this build's program under its name
#   install-script.sh releases FIRST NEXT
#       two real releases' dist/ (CI's), signed, NEXT's install.sh
#       pointed at the server by SIXTEEN_INSTALL_URL
#   install-script.sh packages     the Debian packages it needs, one a line
set -eu

tools='dash:dash bash:bash curl:curl busybox:busybox gpg:gnupg gpgv:gpgv gpgconf:gnupg python3:python3 cmp:diffutils'
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"
if [ "${1-}" = packages ]; then
	tool_packages
	# Sequoia's sq, whose check runs where it is 0.x (Debian 12's).
	echo sq
	exit 0
fi
mode=${1-}
case $mode in
build)
	[ $# -ge 3 ] || { echo "usage: $0 build CPACK BUILD_DIR [EMULATOR...]" >&2; exit 2; }
	cpack=$2 build=$3
	shift 3
	emulator=$*
	;;
releases)
	[ $# -eq 3 ] || { echo "usage: $0 releases FIRST NEXT" >&2; exit 2; }
	first=$(cd "$2" && pwd) next=$(cd "$3" && pwd)
	;;
*)
	echo "usage: $0 build CPACK BUILD_DIR [EMULATOR...] | releases FIRST NEXT | packages" >&2
	exit 2
	;;
esac
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
need_tools "install.sh tests"

tmp=
servers=
# The servers are stopped, the key's agent ended, and everything goes.
cleanup() {
	status=$?
	trap "" INT TERM
	for pid in $servers; do kill "$pid" 2>/dev/null || true; done
	for pid in $servers; do wait "$pid" 2>/dev/null || true; done
	if [ -n "$tmp" ]; then
		end_gpg_agents "$tmp" || status=1
		chmod -R u+w "$tmp" 2>/dev/null || true
		rm -rf "$tmp"
	fi
	exit "$status"
}
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with cleanup
tmp=$(new_folder)
own_folders
unset SIXTEEN_INSTALL_URL SIXTEEN_REPOSITORY_URL SIXTEEN_SIGNING_KEY
GNUPGHOME=$tmp/gnupg
export GNUPGHOME

serve() { # serve FOLDER [--cut NAME]: a server of FOLDER; sets port
	rm -f "$tmp/port"
	python3 -B "$here/http_serve.py" "$@" "$tmp/port" 2>>"$tmp/server.log" &
	servers="$servers $!"
	serve_wait=0
	until [ -s "$tmp/port" ]; do
		serve_wait=$((serve_wait + 1))
		[ "$serve_wait" -le 300 ] || { bad "the server did not start"; cat "$tmp/server.log"; exit 1; }
		sleep 0.1
	done
	port=$(cat "$tmp/port")
}

# uname -m as the installer reads it, and the release's machine it maps to.
unames='x86_64 x86_64
i686 i686
i386 i686
aarch64 aarch64
arm64 aarch64
armv7l armhf
armv6l armel
armv5tel armel
ppc64le ppc64le
s390x s390x
riscv64 riscv64
mips64 mips64el'

stand_in() { # stand_in MACHINE SYSTEM SHELL: a folder whose uname, a SHELL script, says them
	stand_in_dir=$tmp/uname/$1-$2$(echo "$3" | tr / -)
	if [ ! -d "$stand_in_dir" ]; then
		mkdir -p "$stand_in_dir"
		printf '#!%s\ncase ${1-} in -m) echo %s ;; -s) echo %s ;; *) echo "uname stand-in: $*" >&2; exit 2 ;; esac\n' \
			"$3" "$1" "$2" >"$stand_in_dir/uname"
		chmod +x "$stand_in_dir/uname"
	fi
	echo "$stand_in_dir"
}

# A user's run: a clean environment, HOME and TMPDIR of the case's own,
# PATH with uname saying MACHINE (MACHINE@SYSTEM: and the system SYSTEM,
# Linux where not given); its output in $tmp/out.
user() { # user HOME MACHINE PATH COMMAND...
	user_home=$1 user_machine=$2 user_path=$3
	shift 3
	mkdir -p "$user_home" "$tmp/user-tmp"
	# Busybox's own sh where PATH holds its applets alone.
	user_shell=/bin/sh
	[ "$(readlink "$user_path/sh" 2>/dev/null)" != "$(command -v busybox)" ] || user_shell=$user_path/sh
	env -i HOME="$user_home" TMPDIR="$tmp/user-tmp" SHELL=/bin/sh LC_ALL=C \
		${SIXTEEN_INSTALL_URL+"SIXTEEN_INSTALL_URL=$SIXTEEN_INSTALL_URL"} \
		PATH="$(stand_in "${user_machine%@*}" "$(echo "$user_machine@Linux" | cut -d@ -f2)" "$user_shell"):$user_path" \
		"$@" >"$tmp/out" 2>&1
}
shown() { sed 's/^/  /' "$tmp/out"; }
said() { # said CASE TEXT: the run's output holds TEXT
	if grep -qF -- "$2" "$tmp/out"; then ok "$1: it says '$2'"; else bad "$1: it does not say '$2':"; shown; fi
}
# Nothing of a run is left in its temporary folder.
no_temporary() {
	if [ -n "$(ls -A "$tmp/user-tmp")" ]; then
		bad "$1: it left $(ls -A "$tmp/user-tmp" | tr '\n' ' ')in TMPDIR"
		rm -rf "$tmp/user-tmp"
	fi
}
snapshot() { # snapshot FOLDER: every path with its inode, size, mode and time
	(cd "$1" && find . -exec stat -c '%n %i %s %a %Y' {} + | sort)
}

runner_of() { # runner_of MACHINE: how its programs run here (nothing: natively)
	if [ "$mode" = build ]; then
		echo "$emulator"
	else
		sed -n "s/^$1 //p" "$tmp/runners"
	fi
}
writes_16() { # writes_16 CASE MACHINE PROGRAM
	# shellcheck disable=SC2046 # the emulator is words on purpose
	if $(runner_of "$2") "$3" >"$tmp/program.out" 2>"$tmp/program.err" &&
		printf '16\n' | cmp -s - "$tmp/program.out" && [ ! -s "$tmp/program.err" ]; then
		ok "$1: the program writes exactly 16 and a line feed"
	else
		bad "$1: the program it installed: $(od -c "$tmp/program.out" | sed -n 1p), $(cat "$tmp/program.err")"
	fi
}
# What an install put in BASE (a home's .local, or a prefix): the record
# names ARCHIVE, the program is the archive's, the page and licences there.
installed() { # installed CASE BASE BIN ARCHIVE MACHINE
	record=$2/share/sixteen/install-record
	if ! grep -q "^archive $(basename "$4") " "$record" 2>/dev/null; then
		bad "$1: the record does not name $(basename "$4"):"
		shown
		return
	fi
	folder=$(basename "$4" .tar.gz)
	if tar -xzOf "$4" "$folder/bin/sixteen" | cmp -s - "$3/sixteen" &&
		[ -f "$2/share/man/man1/sixteen.1" ] && [ -f "$2/share/doc/sixteen/LICENSE" ] &&
		[ -f "$2/share/doc/sixteen/THIRD-PARTY-NOTICES" ]; then
		ok "$1: $(basename "$4")'s program, page and licences are installed"
	else
		bad "$1: not the archive's files in $2:"
		find "$2" | sed 's/^/  /'
	fi
	writes_16 "$1" "$5" "$3/sixteen"
}

# --- the releases, published as CONTRIBUTING says ---
www=$tmp/www
mkdir -p "$www"
serve "$www"
base=http://127.0.0.1:$port
publish() { # publish DIST SITE: DIST into SITE/releases/VERSION/, its install.sh at the top
	publish_version=$(sed -n "s/^version='\([0-9.]*\)'\$/\1/p" "$1/install.sh")
	mkdir -p "$www/$2/releases"
	cp -R "$1" "$www/$2/releases/$publish_version"
	cp "$1/install.sh" "$www/$2/install.sh"
}
sums() { # sums DIST [KEY]: SHA256SUMS of every file, signed by KEY
	(cd "$1" && find . -type f ! -name 'SHA256SUMS*' | sed 's|^\./||' | sort | xargs sha256sum) >"$tmp/sums"
	mv "$tmp/sums" "$1/SHA256SUMS"
	[ -z "${2-}" ] || gpg --batch --yes --armor --local-user "$2" --output "$1/SHA256SUMS.asc" \
		--detach-sign "$1/SHA256SUMS"
}

if [ "$mode" = build ]; then
	version=$(cpack_value CPACK_PACKAGE_VERSION)
	own=$(cpack_value CPACK_SYSTEM_NAME)
	own=${own#linux-}
	own=${own%-glibc}
	# An earlier version: the patch, else the minor, else the major lowered.
	earlier=$(echo "$version" | awk -F. '$3 > 0 { print $1 "." $2 "." $3 - 1; next }
		$2 > 0 { print $1 "." $2 - 1 ".0"; next } { print $1 - 1 ".99.0" }')
	pack() { # pack NAME INTO: this build's archive as NAME.tar.gz in INTO
		"$cpack" --config "$build/CPackConfig.cmake" -G TGZ -B "$tmp/pack" \
			-D CPACK_PACKAGE_FILE_NAME="$1" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; bad "cpack failed"; exit 1; }
		mv "$tmp/pack/$1.tar.gz" "$2/"
		rm -rf "$tmp/pack"
	}
	echo "== releases $earlier and $version of this build's $own program, each machine's archive holding it"
	mkdir -m 700 "$GNUPGHOME"
	for name in release other; do
		gpg --batch --passphrase '' --quick-gen-key "sixteen install.sh test, $name <$name@example.invalid>" \
			ed25519 sign 1d >"$tmp/gpg.log" 2>&1 || { cat "$tmp/gpg.log"; bad "gpg made no key"; exit 1; }
	done
	mkdir "$tmp/plain" "$tmp/earlier"
	for machine in $(printf '%s\n' "$unames" | cut -d' ' -f2 | sort -u); do
		pack "sixteen-$version-linux-$machine" "$tmp/plain"
	done
	pack "sixteen-$earlier-linux-$own" "$tmp/earlier"
	cp -R "$tmp/plain" "$tmp/signed"
	# The unsigned release, made for the server's URL; the signed ones
	# with the key beside them before install.sh is made, as the release
	# makes them.
	SIXTEEN_REPOSITORY_URL=$base/plain python3 -B "$top/scripts/install_script.py" "$tmp/plain" >/dev/null
	sums "$tmp/plain"
	for dist in signed earlier; do
		gpg --batch --armor --export release@example.invalid >"$tmp/$dist/sixteen-signing-key.asc"
	done
	SIXTEEN_REPOSITORY_URL=$base/signed python3 -B "$top/scripts/install_script.py" "$tmp/signed" >/dev/null
	sums "$tmp/signed" release@example.invalid
	SIXTEEN_REPOSITORY_URL=$base/signed python3 -B "$top/scripts/install_script.py" "$tmp/earlier" >/dev/null
	sums "$tmp/earlier" release@example.invalid
	publish "$tmp/plain" plain
	publish "$tmp/earlier" signed
	publish "$tmp/signed" signed
	# A mirror whose earlier release is signed by another key, which it serves.
	mkdir -p "$www/forged/releases"
	cp -R "$www/signed/releases/$earlier" "$www/forged/releases/"
	gpg --batch --armor --export other@example.invalid >"$www/forged/releases/$earlier/sixteen-signing-key.asc"
	sums "$www/forged/releases/$earlier" other@example.invalid
else
	publish "$first" signed
	publish "$next" signed
	version=$(sed -n "s/^version='\([0-9.]*\)'\$/\1/p" "$next/install.sh")
	earlier=$(sed -n "s/^version='\([0-9.]*\)'\$/\1/p" "$first/install.sh")
	own=x86_64
	[ "$(uname -m)" = x86_64 ] || { bad "the releases' test runs on x86_64, not $(uname -m)"; exit 1; }
	# How each release machine's program runs here, from its preset's
	# facts as cmake/linux-cross.cmake reads them: the machine is the
	# triple's processor unless LINUX_MACHINE says, qemu-user's name for it
	# the machine unless LINUX_QEMU_TARGET says, with LINUX_QEMU_CPU's -cpu.
	for preset in $(python3 -B "$top/scripts/targets.py" presets package); do
		python3 -B "$top/scripts/targets.py" facts "$preset" >"$tmp/facts"
		fact() { sed -n "s/^$1=//p" "$tmp/facts"; }
		triple=$(fact LINUX_TARGET_TRIPLE)
		[ -n "$triple" ] || continue
		machine=$(fact LINUX_MACHINE)
		machine=${machine:-${triple%%-*}}
		if [ "$(cmake -DMACHINE="${triple%%-*}" -P "$top/cmake/runs-natively.cmake")" = yes ]; then
			echo "$machine " >>"$tmp/runners"
		else
			qemu=qemu-$(fact LINUX_QEMU_TARGET) cpu=$(fact LINUX_QEMU_CPU)
			[ "$qemu" != qemu- ] || qemu=qemu-$machine
			# The preset's processor is the Debian that built it's: another
			# Debian's qemu may not know it (Debian 12's has no bare rv64i),
			# and then its own default processor runs the program.
			if [ -n "$cpu" ] && ! $qemu -cpu help 2>/dev/null | grep -qwF -- "${cpu%%,*}"; then
				echo "note: $machine: this $qemu has no processor ${cpu%%,*}: its default one runs the program"
				cpu=
			fi
			echo "$machine $qemu${cpu:+ -cpu $cpu}" >>"$tmp/runners"
		fi
	done
	# Their install.sh names the project's URL; the same checks hold at a mirror.
	SIXTEEN_INSTALL_URL=$base/signed/
	export SIXTEEN_INSTALL_URL
fi
own_archive=sixteen-$version-linux-$own.tar.gz
mirror() { # mirror NAME: a copy of the current release at $www/NAME
	mkdir -p "$www/$1/releases"
	cp -R "$www/signed/releases/$version" "$www/$1/releases/"
	echo "$www/$1/releases/$version"
}
echo "== the installer, served at $base"
bb=$tmp/busybox
mkdir "$bb"
for applet in busybox $(busybox --list); do ln -s "$(command -v busybox)" "$bb/$applet"; done

# The README's check of the script: beside the signed SHA256SUMS, sha256sum -c.
mkdir "$tmp/check"
if (cd "$tmp/check" && curl -fsSLO "$base/signed/install.sh" && curl -fsSLO "$base/signed/releases/$version/SHA256SUMS" &&
	sha256sum -c --ignore-missing SHA256SUMS) >"$tmp/out" 2>&1 && grep -qx 'install.sh: OK' "$tmp/out"; then
	ok "install.sh at the top is the one its release's SHA256SUMS names (sha256sum -c)"
else
	bad "install.sh at the top, against its release's SHA256SUMS:"
	shown
fi

# As a user takes it: the one line, under dash, into a fresh HOME; the
# unsigned release where there is one.
site=signed
[ "$mode" != build ] || site=plain
h=$tmp/homes/dash
if user "$h" "$own" "$PATH" sh -c "curl -fsSL '$base/$site/install.sh' | dash"; then
	ok "curl -fsSL URL/install.sh | dash ($site): installed"
	installed "dash and curl, $site" "$h/.local" "$h/.local/bin" "$www/$site/releases/$version/$own_archive" "$own"
	said "dash and curl" "is not on your PATH"
else
	bad "curl -fsSL URL/install.sh | dash ($site) failed:"
	shown
fi
no_temporary "dash and curl"
if [ "$mode" = build ]; then
	refuse "an unsigned release's install.sh, --version $earlier: refused" \
		user "$tmp/homes/unsigned-version" "$own" "$PATH" dash "$www/plain/install.sh" --version "$earlier"
	said "an unsigned release's --version" "cannot check release $earlier"
	[ -z "$(ls -A "$tmp/homes/unsigned-version")" ] || bad "an unsigned release's --version left files"
fi

# busybox sh and busybox wget, nothing else on PATH.
h=$tmp/homes/busybox
if user "$h" "$own" "$bb" busybox sh -c "wget -qO- '$base/signed/install.sh' | sh"; then
	ok "busybox wget -qO- URL/install.sh | busybox sh, with busybox's applets alone: installed"
	installed "busybox" "$h/.local" "$h/.local/bin" "$www/signed/releases/$version/$own_archive" "$own"
else
	bad "busybox sh and wget:"
	shown
fi
no_temporary "busybox"
# With neither curl nor wget.
mkdir "$tmp/no-fetcher"
for applet in $(busybox --list); do
	[ "$applet" = wget ] || ln -s "$(command -v busybox)" "$tmp/no-fetcher/$applet"
done
refuse "neither curl nor wget: refused" user "$tmp/homes/no-fetcher" "$own" "$tmp/no-fetcher" \
	sh "$www/signed/install.sh"
said "neither curl nor wget" "neither curl nor wget"

# Each machine as uname names it, into a prefix of its own, under dash.
while read -r uname_m machine; do
	p=$tmp/machines/$uname_m
	if user "$tmp/homes/machines" "$uname_m" "$PATH" dash "$www/signed/install.sh" --prefix "$p"; then
		installed "uname -m $uname_m" "$p" "$p/bin" "$www/signed/releases/$version/sixteen-$version-linux-$machine.tar.gz" "$machine"
	else
		bad "uname -m $uname_m: not installed:"
		shown
	fi
	no_temporary "uname -m $uname_m"
done <<EOF
$unames
EOF
refuse "uname -m sparc64: refused" user "$tmp/homes/sparc" sparc64 "$PATH" dash "$www/signed/install.sh"
said "uname -m sparc64" "no archive for this machine, sparc64 (uname -m); the release offers: aarch64 armel armhf i686"
refuse "a system that is not Linux: refused" user "$tmp/homes/freebsd" amd64@FreeBSD "$PATH" \
	dash "$www/signed/install.sh"
said "FreeBSD" "this installer is for Linux, and this system is FreeBSD"
[ -z "$(find "$tmp/homes/sparc" "$tmp/homes/freebsd" -mindepth 1)" ] || bad "a refused machine left files"

# The signed earlier release, by --version, in a home of its own.
h=$tmp/homes/signed
refuse "--version $earlier without gpgv or sq: refused" user "$h" "$own" "$bb" sh "$www/signed/install.sh" --version "$earlier"
said "without gpgv" "needs gpgv"
[ -z "$(ls -A "$h")" ] || bad "--version without gpgv left files in HOME"
no_temporary "--version without gpgv"
if [ "$mode" = build ]; then
	refuse "--version $earlier of a mirror that another key signed: refused" \
		user "$h" "$own" "$PATH" dash "$www/signed/install.sh" --version "$earlier" --url "$base/forged/"
	said "another key's signature" "is no good signature by the release key"
fi
mkdir -p "$www/altered/releases"
cp -R "$www/signed/releases/$earlier" "$www/altered/releases/"
printf '%s  sixteen-%s-linux-%s.tar.gz\n' "$(printf '0%.0s' $(seq 64))" "$earlier" "$own" >>"$www/altered/releases/$earlier/SHA256SUMS"
refuse "--version $earlier with a line added to its SHA256SUMS: refused" \
	user "$h" "$own" "$PATH" dash "$www/signed/install.sh" --version "$earlier" --url "$base/altered/"
said "a changed SHA256SUMS" "is no good signature by the release key"
[ -z "$(ls -A "$h")" ] || bad "a refused signature left files in HOME"
no_temporary "refused signatures"
if user "$h" "$own" "$PATH" dash "$www/signed/install.sh" --version "$earlier"; then
	said "--version $earlier with gpgv" "a good signature by the release key"
	installed "--version $earlier with gpgv" "$h/.local" "$h/.local/bin" "$www/signed/releases/$earlier/sixteen-$earlier-linux-$own.tar.gz" "$own"
else
	bad "--version $earlier with gpgv: not installed:"
	shown
fi
no_temporary "--version with gpgv"
# Every program of PATH's folders but gpgv, the first of a name: sq alone.
mkdir "$tmp/no-gpgv"
for folder in $(echo "$PATH" | tr ':' ' '); do
	[ ! -d "$folder" ] || find "$folder" -maxdepth 1 ! -name gpgv ! -name sq ! -type d \
		-exec ln -s -t "$tmp/no-gpgv" {} + 2>/dev/null || true
done
# An sq of other options than 0.x's (sq 1.x): named, and refused.
mkdir "$tmp/sq-1"
printf '#!/bin/sh\ncase $* in --version) echo "sq 1.3.1" ;; *) echo "Usage: sq verify --signer-file FILE --signature-file FILE" ;; esac\n' \
	>"$tmp/sq-1/sq"
chmod +x "$tmp/sq-1/sq"
refuse "--version $earlier with an sq of 1.x's options alone: refused" user "$tmp/homes/sq-1" "$own" \
	"$tmp/sq-1:$tmp/no-gpgv" dash "$www/signed/install.sh" --version "$earlier"
said "an sq of 1.x's options" "this sq (sq 1.3.1) is not the 0.x whose options this script knows: install gpgv"
if command -v sq >/dev/null && sq verify --help 2>&1 | grep -q -- --signer-cert &&
	sq verify --help 2>&1 | grep -q -- --detached && sq keyring filter --help 2>&1 | grep -q -- --handle; then
	ln -s "$(command -v sq)" "$tmp/no-gpgv/sq"
	if user "$tmp/homes/sq" "$own" "$tmp/no-gpgv" dash "$www/signed/install.sh" --version "$earlier"; then
		installed "--version $earlier with sq" "$tmp/homes/sq/.local" "$tmp/homes/sq/.local/bin" \
			"$www/signed/releases/$earlier/sixteen-$earlier-linux-$own.tar.gz" "$own"
	else
		bad "--version $earlier with sq alone: not installed:"
		shown
	fi
	if [ "$mode" = build ]; then
		refuse "--version $earlier with sq, another key's signature: refused" user "$tmp/homes/sq-forged" "$own" \
			"$tmp/no-gpgv" dash "$www/signed/install.sh" --version "$earlier" --url "$base/forged/"
	fi
else
	echo "note: no sq 0.x here: the check by sq goes untested"
fi

# The earlier install stays as it was when the current release cannot be
# had whole: a changed byte, a truncated archive, a server that stops halfway.
snapshot "$h" >"$tmp/before"
changed=$(mirror changed)
python3 -B "$here/flip-byte.py" "$changed/$own_archive" -200
truncated=$(mirror truncated)
head -c "$(($(wc -c <"$truncated/$own_archive") / 2))" "$truncated/$own_archive" >"$tmp/half"
mv "$tmp/half" "$truncated/$own_archive"
serve "$www" --cut "$own_archive"
cut=http://127.0.0.1:$port
for case in "a changed byte in $own_archive|$base/changed/|does not match: its SHA-256 is" \
	"$own_archive truncated|$base/truncated/|does not match: its SHA-256 is" \
	"a server that stops halfway through $own_archive|$cut/signed/|nothing was installed"; do
	what=${case%%|*} rest=${case#*|}
	refuse "$what: refused" user "$h" "$own" "$PATH" dash "$www/signed/install.sh" --url "${rest%%|*}"
	said "$what" "${rest#*|}"
	snapshot "$h" >"$tmp/after"
	cmp -s "$tmp/before" "$tmp/after" && ok "$what: the earlier install is as it was" ||
		{ bad "$what: the earlier install changed:"; diff "$tmp/before" "$tmp/after" | sed 's/^/  /'; }
	no_temporary "$what"
done
if grep -qF "$(sha256sum <"$www/signed/releases/$version/$own_archive" | cut -d' ' -f1)" "$tmp/out"; then
	ok "the refusal of a changed archive names the digest it expected"
fi

# Then the upgrade, under bash, its PATH line asked for; again, nothing changes;
# removed, nothing is left, the line neither.
printf '# the user'"'"'s own\n' >"$h/.profile"
cp "$h/.profile" "$tmp/profile"
if user "$h" "$own" "$PATH" bash "$www/signed/install.sh" --modify-path; then
	installed "the upgrade from $earlier to $version" "$h/.local" "$h/.local/bin" "$www/signed/releases/$version/$own_archive" "$own"
	grep -qxF "export PATH=\"$h/.local/bin:\$PATH\"" "$h/.profile" && ok "--modify-path: ~/.profile has the line" ||
		{ bad "--modify-path: ~/.profile has no line:"; sed 's/^/  /' "$h/.profile"; }
else
	bad "the upgrade from $earlier to $version:"
	shown
fi
snapshot "$h" >"$tmp/before"
check "again, at the same version: it succeeds" user "$h" "$own" "$PATH" dash "$www/signed/install.sh"
said "again" "nothing to do"
snapshot "$h" >"$tmp/after"
cmp -s "$tmp/before" "$tmp/after" && ok "again: no file changed" ||
	{ bad "again: files changed:"; diff "$tmp/before" "$tmp/after" | sed 's/^/  /'; }
check "--uninstall" user "$h" "$own" "$PATH" dash "$www/signed/install.sh" --uninstall
left=$(cd "$h" && find . -mindepth 1 ! -name .profile)
[ -z "$left" ] && ok "--uninstall: no file of it is left" || bad "--uninstall left: $left"
cmp -s "$h/.profile" "$tmp/profile" && ok "--uninstall: ~/.profile is as it was" ||
	{ bad "--uninstall: ~/.profile is not as it was:"; sed 's/^/  /' "$h/.profile"; }
check "--uninstall by dash" user "$tmp/homes/dash" "$own" "$PATH" dash "$www/signed/install.sh" --uninstall
check "--uninstall by busybox alone" user "$tmp/homes/busybox" "$own" "$bb" sh "$www/signed/install.sh" --uninstall
for h in "$tmp/homes/dash" "$tmp/homes/busybox"; do
	[ -z "$(ls -A "$h")" ] && ok "--uninstall in $(basename "$h")'s home: nothing is left" ||
		bad "--uninstall left $(cd "$h" && find . -mindepth 1 | tr '\n' ' ')"
done

# The script itself cut short, as a download of it that stops: it runs nothing.
h=$tmp/homes/cut-script
head -c "$(($(wc -c <"$www/signed/install.sh") * 9 / 10))" "$www/signed/install.sh" >"$tmp/cut-install.sh"
refuse "install.sh cut short, piped to dash: fails" user "$h" "$own" "$PATH" sh -c "dash <'$tmp/cut-install.sh'"
[ -z "$(ls -A "$h")" ] && ok "install.sh cut short: nothing is installed" || bad "install.sh cut short left files"
no_temporary "install.sh cut short"

# A full disk: a prefix on a small tmpfs, in a mount namespace of the
# case's own, that holds the earlier install but not the new files too.
# Its files must be as they were; its folders' times are not, as a copy
# was staged in them.
# In another Debian's root "/" is no mount point, and the propagation is
# left as the root's own private namespace has it.
namespace=
for propagation in private unchanged; do
	try="unshare --mount --propagation $propagation"
	[ "$(id -u)" -eq 0 ] || try="unshare -r --mount --propagation $propagation"
	if $try true 2>/dev/null; then
		namespace=$try
		break
	fi
done
if [ -n "$namespace" ]; then
	p=$tmp/full
	mkdir "$p"
	# The earlier archive's files in pages, and one for the record and
	# one more: the new files, staged beside them, do not fit.
	pages=$(tar -tvzf "$www/signed/releases/$earlier/sixteen-$earlier-linux-$own.tar.gz" |
		awk '$1 ~ /^-/ { n += int(($3 + 4095) / 4096) } END { print n + 2 }')
	status=0
	# shellcheck disable=SC2016 # expanded by the namespace's shell
	user "$tmp/homes/full" "$own" "$PATH" $namespace sh -c '
		mount -t tmpfs -o size="$5"k tmpfs "$1" || exit 9
		dash "$2" --version "$3" --prefix "$1" >"$4/first.out" 2>&1 || exit 8
		(cd "$1" && find . ! -type d -exec stat -c "%n %i %s %a %Y" {} + && find . -type d) | sort >"$4/before"
		dash "$2" --prefix "$1" >"$4/second.out" 2>&1
		echo $? >"$4/second.status"
		(cd "$1" && find . ! -type d -exec stat -c "%n %i %s %a %Y" {} + && find . -type d) | sort >"$4/after"' \
		sh "$p" "$www/signed/install.sh" "$earlier" "$tmp" $((pages * 4)) || status=$?
	if [ "$status" -ne 0 ]; then
		bad "a full disk: the namespace, its tmpfs or the earlier install failed (status $status):"
		shown
		cat "$tmp/first.out" 2>/dev/null | sed 's/^/  /'
	elif [ "$(cat "$tmp/second.status")" = 0 ]; then
		bad "a full disk: the upgrade succeeded:"
		sed 's/^/  /' "$tmp/second.out"
	else
		ok "a full disk: the upgrade is refused"
		cp "$tmp/second.out" "$tmp/out"
		said "a full disk" "(is the disk full?); nothing was installed"
		cmp -s "$tmp/before" "$tmp/after" && ok "a full disk: the earlier install is as it was" ||
			{ bad "a full disk: the earlier install changed:"; diff "$tmp/before" "$tmp/after" | sed 's/^/  /'; }
	fi
	no_temporary "a full disk"
else
	echo "note: no mount namespace here (unshare): the full disk goes untested"
fi

# A prefix that cannot be written: read-only, to root too.
p=$tmp/read-only
mkdir "$p"
read_only=
if [ "$(id -u)" -ne 0 ]; then
	chmod 555 "$p"
	read_only=yes
	refuse "a read-only --prefix: refused" user "$tmp/homes/ro" "$own" "$PATH" dash "$www/signed/install.sh" --prefix "$p"
elif [ -n "$namespace" ]; then
	read_only=yes
	# A read-only bind mount of it, in a mount namespace of the case's own.
	refuse "a read-only --prefix: refused" user "$tmp/homes/ro" "$own" "$PATH" $namespace sh -c \
		'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"' sh "$p" \
		dash "$www/signed/install.sh" --prefix "$p"
else
	echo "note: root, with no mount namespace here (unshare): the read-only prefix goes untested"
fi
if [ -n "$read_only" ]; then
	said "a read-only --prefix" "cannot write into $p"
	[ -z "$(ls -A "$p")" ] || bad "a read-only --prefix: files were made"
	no_temporary "a read-only --prefix"
fi

exit "$fail"
