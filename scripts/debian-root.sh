#!/bin/sh
# Makes a minimal root of a Debian release, and runs commands inside it:
# how this machine builds and tests with another Debian's toolchain.
#
#   scripts/debian-root.sh make RELEASE ROOT     RELEASE: bookworm, trixie, 12, 13
#   scripts/debian-root.sh run ROOT COMMAND [ARG...]
#
# make: a minimal root at ROOT (replacing what is there), from the package
# sources this machine's apt already uses, with the release's codename in
# place of this machine's. The first make of a release keeps a pristine
# root in $cache; later ones copy it.
# run: COMMAND as root inside ROOT, with the kernel's proc and dev mounted
# in a mount namespace of its own, so no mount outlives it, whatever ends
# it. Exits with COMMAND's status. Files go in and out by copying into and
# out of ROOT; `rm -rf ROOT` removes it once no run is active.
# Needs root, debootstrap and unshare.
set -eu

cache=/var/cache/sixteen-debian-root

usage() {
	echo "usage: $0 make RELEASE ROOT | run ROOT COMMAND [ARG...]" >&2
	exit 2
}

need_root() {
	if [ "$(id -u)" -ne 0 ]; then
		echo "$0 $1 needs root" >&2
		exit 1
	fi
}

codename() { # codename RELEASE: bookworm for 12, trixie for 13
	case $1 in
	12) echo bookworm ;;
	13) echo trixie ;;
	*[!a-z]* | '')
		echo "unknown Debian release '$1'" >&2
		exit 2
		;;
	*) echo "$1" ;;
	esac
}

# apt's sources, one "TYPE URI SUITE COMPONENT... [signed-by=KEYRING]" a
# line, from both the one-line and the deb822 forms of its configuration.
apt_sources() {
	dir='' etc='' list='' parts=''
	eval "$(apt-config shell dir Dir etc Dir::Etc list Dir::Etc::sourcelist \
		parts Dir::Etc::sourceparts)"
	etc=/${dir#/}${etc:-etc/apt}
	case $list in /*) ;; *) list=$etc/${list:-sources.list} ;; esac
	case $parts in /*) ;; *) parts=$etc/${parts:-sources.list.d} ;; esac
	for file in "$list" "$parts"/*.list; do
		[ -f "$file" ] || continue
		# deb [signed-by=K arch=X] URI SUITE COMPONENT...
		sed -n 's/#.*//; s/^[[:space:]]*\(deb\)[[:space:]]\{1,\}\(.*\)/\1 \2/p' "$file" |
			awk '{
				key = ""; rest = ""; i = 2
				if ($2 ~ /^\[/) {
					for (; i <= NF; i++) {
						o = $i; gsub(/[][]/, "", o)
						if (o ~ /^signed-by=/) key = " " o
						if ($i ~ /\]$/) { i++; break }
					}
				}
				for (; i <= NF; i++) rest = rest " " $i
				print "deb" rest key
			}'
	done
	for file in "$parts"/*.sources; do
		[ -f "$file" ] || continue
		# Stanzas of Field: value lines, apart by blank lines.
		awk '
			function flush(   n, u, s, i, j, us, ss) {
				if (types ~ /(^| )deb( |$)/ && enabled != "no") {
					n = split(uris, us, " "); s = split(suites, ss, " ")
					for (i = 1; i <= n; i++)
						for (j = 1; j <= s; j++)
							print "deb " us[i] " " ss[j] " " comps (key ? " signed-by=" key : "")
				}
				types = uris = suites = comps = key = enabled = ""
			}
			/^[[:space:]]*#/ { next }
			/^[[:space:]]*$/ { flush(); next }
			{
				field = tolower($1); sub(/:$/, "", field)
				value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
				if (field == "types") types = value
				else if (field == "uris") uris = value
				else if (field == "suites") suites = value
				else if (field == "components") comps = value
				else if (field == "signed-by") key = value
				else if (field == "enabled") enabled = tolower(value)
			}
			END { flush() }' "$file"
	done
}

# The unshare option that keeps the new mount namespace's mounts from
# reaching any other. Inside a chroot (a run in another root) "/" is no
# mount point and cannot be made private: there every mount must be
# private already, as a run makes them, and is taken as it is.
propagation() {
	if unshare --mount --propagation private true 2>/dev/null; then
		echo --propagation=private
	elif grep -qE ' (shared|master):' /proc/self/mountinfo; then
		echo "$0: cannot keep mounts to a namespace of their own here" >&2
		exit 1
	else
		echo --propagation=unchanged
	fi
}

make_root() { # make_root CODENAME ROOT
	release=$1
	root=$2
	here=$(python3 "$(dirname "$0")/targets.py" this-debian --codename)
	# This machine's sources, its codename changed to the release's:
	# bookworm-security becomes trixie-security.
	sources=$(apt_sources | awk -v here="$here" -v there="$release" '
		{ if ($3 == here || index($3, here "-") == 1) {
			$3 = there substr($3, length(here) + 1); print } }')
	if [ -z "$sources" ]; then
		echo "apt's configuration names no source for $here to follow" >&2
		exit 1
	fi
	# The main archive: the source whose suite is the codename itself.
	main=$(printf '%s\n' "$sources" | awk -v r="$release" '$3 == r { print; exit }')
	if [ -z "$main" ]; then
		echo "apt's configuration has no main archive for $here" >&2
		exit 1
	fi
	mirror=$(echo "$main" | awk '{ print $2 }')
	keyring=$(echo "$main" | sed -n 's/.* signed-by=\([^ ]*\).*/\1/p')

	mkdir -p "$cache"
	# One make at a time builds the cache; the others wait and copy it.
	exec 9>"$cache/lock"
	flock 9
	pristine=$cache/$release
	if [ ! -x "$pristine/bin/sh" ]; then
		echo "== a pristine $release root in $pristine, from $mirror"
		rm -rf "$pristine.new"
		# debootstrap mounts inside the root as it goes: its own namespace
		# takes those mounts away with it, even when it fails.
		propagation=$(propagation)
		unshare --mount "$propagation" debootstrap --variant=minbase \
			${keyring:+--keyring="$keyring"} "$release" "$pristine.new" "$mirror"
		# The same sources as this machine, for the release.
		printf '%s\n' "$sources" | awk '{
			key = ""
			if ($NF ~ /^signed-by=/) { key = " [" $NF "]"; $NF = "" }
			$1 = ""; sub(/^ /, ""); sub(/ $/, "")
			print "deb" key " " $0 }' >"$pristine.new/etc/apt/sources.list"
		echo "   its sources:"
		sed 's/^/     /' "$pristine.new/etc/apt/sources.list"
		rm -rf "$pristine.new/var/cache/apt/archives/"*.deb
		mv "$pristine.new" "$pristine"
	fi
	echo "== $root: a copy of the pristine $release root"
	rm -rf "$root"
	mkdir -p "$(dirname "$root")"
	cp -a "$pristine" "$root"
	exec 9>&-
}

run_in() { # run_in ROOT COMMAND [ARG...]
	root=$(cd "$1" && pwd)
	shift
	if [ ! -x "$root/bin/sh" ]; then
		echo "$root is not a root made by '$0 make'" >&2
		exit 1
	fi
	# The host's name server, for apt and anything else on the network.
	cp -L /etc/resolv.conf "$root/etc/resolv.conf"
	echo "== in $root: $*" >&2
	# A clean environment, and apt and debconf that ask nothing: a root is
	# for unattended builds.
	# The namespace's mounts go when its last process ends: no unmount to
	# forget, on failure or on an interrupt alike.
	propagation=$(propagation)
	# shellcheck disable=SC2016 # expanded by the inner shell
	exec unshare --mount "$propagation" sh -euc '
		root=$1
		shift
		mount -t proc proc "$root/proc"
		mount --rbind /dev "$root/dev"
		exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
			HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
			DEBIAN_FRONTEND=noninteractive "$@"' sh "$root" "$@"
}

[ $# -ge 1 ] || usage
verb=$1
shift
case $verb in
make)
	[ $# -eq 2 ] || usage
	need_root make
	release=$(codename "$1")
	make_root "$release" "$2"
	;;
run)
	[ $# -ge 2 ] || usage
	need_root run
	run_in "$@"
	;;
*) usage ;;
esac
