#!/bin/sh
# Makes a minimal root of a Debian release, and runs commands inside it:
# how this machine builds and tests with another Debian's toolchain.
#
#   scripts/debian-root.sh make RELEASE ROOT     RELEASE: bookworm, trixie, 12, 13
#   scripts/debian-root.sh run ROOT COMMAND [ARG...]
#   scripts/debian-root.sh remove ROOT
#
# make: a minimal root at ROOT (replacing what is there), made by
# mmdebstrap from the package sources this machine's apt already uses,
# with the release's codename in place of this machine's
# (scripts/debian_sources.py). The first make of a recipe (those sources,
# mmdebstrap's options and version, the user) keeps a pristine root in
# the cache, named by a hash of the recipe; later makes copy it, and a
# make removes the release's roots of other recipes.
# run: COMMAND as root inside ROOT, with the kernel's proc and dev mounted
# in a mount namespace of its own, so no mount outlives it, whatever ends
# it. Exits with COMMAND's status. Files go in and out by copying into and
# out of ROOT; `rm -rf ROOT` removes it once no run is active.
# remove: rm -rf ROOT (or a cache) as root of it: a root a user made holds
# files of the user's subordinate ids, which only that namespace removes.
#
# As root, the cache is /var/cache/sixteen-debian-root. As another user,
# where the kernel allows unprivileged user namespaces and the user has
# 65536 subordinate user and group ids (/etc/subuid, /etc/subgid), all of
# it runs in a user namespace where the user is root and its subordinate
# ids are the root's others (unshare --map-root-user --map-auto): the
# root's files of root are the user's own, and its cache is
# ${XDG_CACHE_HOME:-~/.cache}/sixteen-debian-root. Elsewhere it says why
# it cannot, with status 1. SIXTEEN_DEBIAN_ROOT_CACHE names another cache.
# Needs mmdebstrap, python3-debian and unshare, and as another user uidmap.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# Debian's Python, which has python3-debian, whichever python3 is first on PATH.
python=/usr/bin/python3

usage() {
	echo "usage: $0 make RELEASE ROOT | run ROOT COMMAND [ARG...] | remove ROOT" >&2
	exit 2
}

cannot() { # cannot VERB REASON
	echo "$0 $1 needs root here: $2" >&2
	exit 1
}

# How this user is root of a root: $as_root runs a command so, $owner
# names the ids the root's files are owned by, $cache is where pristine
# roots are kept.
privileges() { # privileges VERB
	if [ "$(id -u)" -eq 0 ]; then
		as_root='' owner=root
		cache=${SIXTEEN_DEBIAN_ROOT_CACHE:-/var/cache/sixteen-debian-root}
		return
	fi
	user=$(id -un)
	if ! why=$(unshare --user true 2>&1); then
		# The settings by which a kernel refuses them, where one does.
		for setting in kernel/unprivileged_userns_clone:0 user/max_user_namespaces:0 \
			kernel/apparmor_restrict_unprivileged_userns:1; do
			[ "$(cat "/proc/sys/${setting%:*}" 2>/dev/null)" != "${setting##*:}" ] ||
				why="$why; $(echo "${setting%:*}" | tr / .) is ${setting##*:}"
		done
		cannot "$1" "this kernel allows no unprivileged user namespaces (unshare --user: ${why#unshare: })"
	fi
	if ! command -v newuidmap >/dev/null || ! command -v getsubids >/dev/null; then
		cannot "$1" "no newuidmap and getsubids (Debian: uidmap) to map $user's subordinate ids"
	fi
	owner="$(id -u)"
	for kind in user:uid: group:gid:-g; do
		name=${kind%%:*} option=${kind##*:} file=${kind#*:}
		file=/etc/sub${file%:*}
		# "0: USER FIRST COUNT": the first range.
		# shellcheck disable=SC2086 # no option for user ids
		range=$(getsubids $option "$user" 2>/dev/null | awk 'NR == 1 { print $3, $4 }')
		if [ -z "$range" ] || [ "${range#* }" -lt 65536 ]; then
			cannot "$1" "$user has no subordinate $name ids in $file (a root needs 65536: see subuid(5))"
		fi
		owner="$owner $range"
	done
	as_root="unshare --user --map-root-user --map-auto"
	if ! why=$($as_root true 2>&1); then
		cannot "$1" "$user's subordinate ids could not be mapped ($why)"
	fi
	cache=${SIXTEEN_DEBIAN_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sixteen-debian-root}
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

# The unshare option that keeps the new mount namespace's mounts from
# reaching any other. Inside a chroot (a run in another root) "/" is no
# mount point and cannot be made private: there every mount must be
# private already, as a run makes them, and is taken as it is.
propagation() {
	if $as_root unshare --mount --propagation private true 2>/dev/null; then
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
	work=
	new=
	# What an interrupted make leaves: its sources, and a half-made root.
	# shellcheck source=scripts/ending.sh
	. "$(dirname "$0")/ending.sh"
	end_with 'trap "" INT TERM; rm -rf "$work"; [ -z "$new" ] || $as_root rm -rf "$new"'
	work=$(new_folder)
	"$python" -B "$here/debian_sources.py" for "$release" >"$work/debian.sources"
	# A keyring of this machine's that the root's own packages do not
	# bring, so that the root's apt reads the same sources. Only what the
	# sources need at once, beside the minimal set: https takes
	# certificates.
	keyrings=$("$python" -B "$here/debian_sources.py" keyrings "$work/debian.sources" | paste -sd' ')
	include=$("$python" -B "$here/debian_sources.py" packages "$work/debian.sources" | paste -sd,)
	# shellcheck disable=SC2016 # expanded by mmdebstrap's shell
	set -- --variant=minbase --mode=unshare --format=directory ${include:+"--include=$include"} \
		${keyrings:+"--customize-hook=for k in $keyrings; do [ -e \"\$1\$k\" ] || { mkdir -p \"\$1\${k%/*}\" && cp \"\$k\" \"\$1\$k\"; }; done"}
	key=$({
		mmdebstrap --version
		echo "$owner"
		printf '%s\n' "$@"
		cat "$work/debian.sources"
	} | sha256sum | cut -c1-12)

	mkdir -p "$cache"
	# One make at a time builds the cache; the others wait and copy it.
	exec 9>"$cache/lock"
	flock 9
	pristine=$cache/$release-$key
	if [ ! -x "$pristine/bin/sh" ]; then
		echo "== a pristine $release root in $pristine, with mmdebstrap $*, from:"
		sed 's/^/     /' "$work/debian.sources"
		new=$pristine.new
		$as_root rm -rf "$new"
		# mmdebstrap mounts inside the root in namespaces of its own, which
		# take those mounts with them however it ends.
		$as_root mmdebstrap "$@" "$release" "$new" "$work/debian.sources"
		$as_root rm -rf "$new/var/cache/apt/archives/"*.deb
		mv "$new" "$pristine"
		new=
	fi
	# Roots of the release by another recipe, and of the debootstrap that
	# came before it (named by the release alone).
	for stale in "$cache/$release" "$cache/$release"-*; do
		if [ ! -e "$stale" ] || [ "$stale" = "$pristine" ]; then continue; fi
		echo "== removing $stale: not a $release root of this recipe (another recipe, or a make cut short)"
		$as_root rm -rf "$stale"
	done
	echo "== $root: a copy of the pristine $release root"
	mkdir -p "$(dirname "$root")"
	$as_root rm -rf "$root"
	$as_root cp -a "$pristine" "$root"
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
	# forget, on failure or on an interrupt alike. In a user namespace,
	# proc is mounted in a process namespace of its own.
	propagation=$(propagation)
	pid=
	[ -z "$as_root" ] || pid='--pid --fork --kill-child'
	# shellcheck disable=SC2016,SC2086 # expanded by the inner shell; words
	exec $as_root unshare --mount "$propagation" $pid sh -euc '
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
	release=$(codename "$1")
	privileges make
	make_root "$release" "$2"
	;;
run)
	[ $# -ge 2 ] || usage
	privileges run
	run_in "$@"
	;;
remove)
	[ $# -eq 1 ] || usage
	privileges remove
	echo "== removing $1"
	$as_root rm -rf "$1"
	;;
*) usage ;;
esac
