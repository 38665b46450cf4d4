#!/bin/sh
# Builds a source archive as distributions' own tools build it, in a fresh
# Debian 12 root that holds only the declared build dependencies (g++,
# cmake, make, python3): as a user who is not root, with no network, a
# plain configure (no preset) with the flags and CMake arguments of
# Debian's dpkg-buildflags (hardening=+all) and dh, then with Fedora's
# flags and %cmake's arguments, LTO included. Each flag set is built in two
# folders of different paths, which must give the same program bytes; in
# the first, ctest passes, the program needs libc.so.6 and writes "16\n",
# and a DESTDIR install with CMAKE_INSTALL_PREFIX=/usr and
# SIXTEEN_INSTALL_LICENSE=OFF gives exactly usr/bin/sixteen and its manual
# page.
#
#   distribution-build.sh SOURCE_ARCHIVE     sixteen-VERSION.tar.gz
#
# Needs root (or what scripts/debian-root.sh needs), dpkg-buildflags
# (dpkg-dev) and the network, for the root alone.
set -eu

if [ $# -ne 1 ]; then
	echo "usage: $0 SOURCE_ARCHIVE" >&2
	exit 2
fi
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
command -v dpkg-buildflags >/dev/null || { echo "FAIL: dpkg-buildflags is needed (Debian: dpkg-dev)"; exit 1; }
name=$(basename "$archive" .tar.gz)

tmp=
cleanup() {
	status=$?
	trap "" INT TERM
	[ -z "$tmp" ] || [ ! -d "$tmp/root" ] || "$scripts/debian-root.sh" remove "$tmp/root" >/dev/null || status=1
	[ -z "$tmp" ] || rm -rf "$tmp"
	exit "$status"
}
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with cleanup
tmp=$(new_folder)
root=$tmp/root

echo "== a Debian 12 root with g++, cmake, make and python3 alone"
if ! { "$scripts/debian-root.sh" make 12 "$root" &&
	"$scripts/debian-root.sh" run "$root" sh -euc '
		apt-get update -q
		apt-get install -y -q --no-install-recommends g++ cmake make python3
		apt-get clean
		useradd --create-home --user-group builder'; } >"$tmp/root.log" 2>&1; then
	sed 's/^/  /' "$tmp/root.log"
	echo "FAIL: no Debian root"
	exit 1
fi

# The two folders of each build, of paths that differ in length too.
mkdir -p "$root/build"
cp "$archive" "$root/build/$name.tar.gz"
# Debian's flags, as dpkg-buildflags gives them for the folder the first
# build unpacks into; dh's cmake build adds CPPFLAGS to CFLAGS and
# CXXFLAGS, as CMake reads no CPPFLAGS.
debian_flags() { # debian_flags FOLDER
	for variable in CFLAGS CPPFLAGS CXXFLAGS LDFLAGS; do
		echo "$variable='$(DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_BUILD_PATH=$1 dpkg-buildflags --get $variable)'"
	done
}
{
	echo "name=$name"
	echo "debian_1() {"
	debian_flags "/build/debian/one/$name"
	echo "}"
	echo "debian_2() {"
	debian_flags "/build/debian/the-other-folder/$name"
	echo "}"
} >"$root/build/flags"

cat >"$root/build/builds.sh" <<'EOF'
set -eu
. /build/flags
cd /build
fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*"; fail=1; }
# This network namespace's interfaces, below /proc/net/dev's two headings.
interfaces=$(sed '1,2d; s/:.*//; s/ //g' /proc/net/dev | tr '\n' ' ')
if [ "$(id -u)" -ne 0 ] && [ "$interfaces" = "lo " ]; then
	ok "as $(id -un), with no network interface but the loopback"
else
	bad "not as a user with no network: user id $(id -u), interfaces $interfaces"
fi

# What dh and Fedora's %cmake give CMake.
dh_arguments='-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_SYSCONFDIR=/etc
	-DCMAKE_INSTALL_LOCALSTATEDIR=/var -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON
	-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DFETCHCONTENT_FULLY_DISCONNECTED=ON
	-DCMAKE_INSTALL_RUNSTATEDIR=/run -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_VERBOSE_MAKEFILE=ON
	-DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu'
# A packager's own, in the first folder, whose install is checked: the
# licence goes where the distribution puts it. The second installs it, as
# a plain build does, and so tests the README's archive lines too.
packager_1=-DSIXTEEN_INSTALL_LICENSE=OFF packager_2=
fedora_arguments='-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG
	-DCMAKE_Fortran_FLAGS_RELEASE=-DNDEBUG -DCMAKE_VERBOSE_MAKEFILE=ON -DCMAKE_INSTALL_DO_STRIP=OFF
	-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_FULL_SBINDIR=/usr/bin -DCMAKE_INSTALL_SBINDIR=bin
	-DINCLUDE_INSTALL_DIR=/usr/include -DLIB_INSTALL_DIR=/usr/lib64 -DSYSCONF_INSTALL_DIR=/etc
	-DSHARE_INSTALL_PREFIX=/usr/share -DLIB_SUFFIX=64 -DBUILD_SHARED_LIBS=ON'
# Fedora's, as GCC 12 takes them: without its specs files (annobin, the
# hardened linking), which Debian's GCC has not.
fedora_1() {
	CFLAGS='-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall
		-Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS
		-fstack-protector-strong -m64 -march=x86-64 -mtune=generic -fasynchronous-unwind-tables
		-fstack-clash-protection -fcf-protection -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer'
	# One line, as a spec's macros give them.
	# shellcheck disable=SC2086 # words
	CFLAGS=$(echo $CFLAGS)
	CXXFLAGS=$CFLAGS CPPFLAGS=
	LDFLAGS='-Wl,-z,relro -Wl,--as-needed -Wl,-z,now -flto=auto -Wl,--build-id=sha1'
}
fedora_2() { fedora_1; }

# build KIND FOLDER BUILD N: unpacks and builds in FOLDER/BUILD, as the
# flag set KIND's N-th folder.
build() {
	kind=$1 folder=$2 tree=$2/$name binary=$2/$name/$3
	mkdir -p "$folder"
	tar xzf "$name.tar.gz" -C "$folder"
	"${kind}_$4"
	export CFLAGS CPPFLAGS CXXFLAGS LDFLAGS
	if [ "$kind" = debian ]; then
		CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
		arguments=$dh_arguments
	else
		arguments=$fedora_arguments
	fi
	mkdir "$binary"
	eval "packager=\$packager_$4"
	(cd "$binary" && cmake $arguments $packager "-GUnix Makefiles" "$tree") >"$folder/configure.log" 2>&1 &&
		make -C "$binary" -j2 >"$folder/build.log" 2>&1
}

check_tests() { # check_tests WHAT BUILD_DIR LOG
	if (cd "$2" && ctest -j2 --output-on-failure) >"$3" 2>&1; then
		ok "$1: ctest passes: $(grep 'tests passed' "$3")"
		sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/  skipped: \1/p' "$3"
	else
		bad "$1: ctest:"
		sed 's/^/  /' "$3"
	fi
}

check_build() { # check_build KIND FOLDER BUILD
	what=$1 binary=$2/$name/$3
	check_tests "$what" "$binary" "$2/ctest.log"
	needed=$(readelf -dW "$binary/sixteen" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
	case " $needed" in
	*" libc.so.6 "*) ok "$what: the program needs libc.so.6 ($needed)" ;;
	*) bad "$what: the program does not need libc.so.6 (it needs: $needed)" ;;
	esac
	if [ "$("$binary/sixteen" | od -An -c | tr -d ' \n')" = '16\n' ]; then
		ok "$what: the program writes 16 and a line feed"
	else
		bad "$what: the program does not write 16 and a line feed"
	fi
	destdir=$2/destdir
	make -C "$binary" install DESTDIR="$destdir" >"$2/install.log" 2>&1 || { bad "$what: make install:"; sed 's/^/  /' "$2/install.log"; }
	installed=$(cd "$destdir" && find . ! -type d | sort | tr '\n' ' ')
	if [ "$installed" = "./usr/bin/sixteen ./usr/share/man/man1/sixteen.1 " ]; then
		ok "$what: the install is usr/bin/sixteen and usr/share/man/man1/sixteen.1"
	else
		bad "$what: the install is: $installed"
	fi
}

for kind in debian fedora; do
	case $kind in
	debian) build=obj-x86_64-linux-gnu ;;
	*) build=redhat-linux-build ;;
	esac
	one=/build/$kind/one other=/build/$kind/the-other-folder
	for n in 1 2; do
		folder=$one
		[ "$n" = 1 ] || folder=$other
		if build "$kind" "$folder" "$build" "$n"; then
			ok "$kind: built in $folder"
		else
			bad "$kind: the build in $folder:"
			cat "$folder/configure.log" "$folder/build.log" 2>/dev/null | sed 's/^/  /'
			continue 2
		fi
	done
	check_build "$kind" "$one" "$build"
	check_tests "$kind, with the licence installed" "$other/$name/$build" "$other/ctest.log"
	if cmp "$one/$name/$build/sixteen" "$other/$name/$build/sixteen"; then
		ok "$kind: the two folders' programs are the same bytes"
	else
		bad "$kind: the two folders' programs differ"
	fi
	grep '^-- sixteen:' "$one/configure.log" | sed 's/^/  /'
done
exit "$fail"
EOF

# The time of the archive's files, its commit's, as a packager's tools
# take it from their changelog.
epoch=$(TZ=UTC0 tar tvzf "$archive" --full-time | awk 'NR == 1 { print $4 " " $5 }')
epoch=$(TZ=UTC0 date -d "$epoch" +%s)

echo "== $name, built as the user builder with no network: Debian's flags and dh's arguments, then Fedora's"
# A network namespace of its own, with no interface but its loopback, and
# then builder's ids alone.
# shellcheck disable=SC2016 # expanded by the root's shell
"$scripts/debian-root.sh" run "$root" sh -euc 'chown -R builder:builder /build
	exec unshare --net setpriv --reuid=builder --regid=builder --init-groups \
		env HOME=/nonexistent LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=$1 sh /build/builds.sh' sh \
	"$epoch"
