#!/bin/sh
# Checks a release's container images (dist/sixteen-VERSION-oci.tar)
# against the release beside it. For every Linux release machine (each
# package preset with a target triple) skopeo selects the image of the
# platform that the machine's own facts give: Debian's names for its triple
# in Go's spelling, and for Arm the architecture its compiler builds for.
# That image must be of exactly that platform, with one layer holding the
# machine's program, byte for byte the archive's, as its entrypoint, which
# writes its line under the machine's emulator; its licences, byte for byte
# the archive's; and nothing else but their folders, all root's. Its labels
# say the version, the commit, its time, the home page and the package's
# licence expression. Its SBOM is attached: an artifact manifest in the
# index whose subject is that image, holding a CycloneDX document of that
# program alone. The index lists no other image, and podman loads the
# archive, as sixteen:VERSION, into a store of its own that goes after.
#
#   tests/oci-image.sh dist/sixteen-VERSION-oci.tar
#   tests/oci-image.sh packages     the Debian packages it needs, one a line
set -eu

# What the checks use, as COMMAND:PACKAGE; scripts/install-deps.sh
# installs the packages.
tools='skopeo:skopeo podman:podman python3:python3 dpkg-architecture:dpkg-dev rpm:rpm git:git
	mmdebstrap:mmdebstrap'
# shellcheck source=tests/checks.sh
. "$(dirname "$0")/checks.sh"
if [ "${1-}" = packages ]; then
	tool_packages
	exit 0
fi
if [ $# -ne 1 ]; then
	echo "usage: $0 DIST/sixteen-VERSION-oci.tar | $0 packages" >&2
	exit 2
fi
layout=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dist=$(dirname "$layout")
version=$(basename "$layout" | sed -n 's/^sixteen-\(.*\)-oci\.tar$/\1/p')
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
if [ ! -f "$layout" ] || [ -z "$version" ]; then
	echo "FAIL: $1 is not a file named sixteen-VERSION-oci.tar"
	exit 1
fi
need_tools "image checks"

tmp=
# shellcheck source=scripts/ending.sh
. "$(dirname "$0")/../scripts/ending.sh"
end_with 'trap "" INT TERM; rm -rf "$tmp"'
tmp=$(new_folder)
own_folders

get() { # get FILE KEY...: the value at that path in a JSON file, "" if none
	python3 -B "$here/oci_layout.py" get "$@"
}
variable() { # variable NAME: the value of the preset's cache variable, from $facts
	printf '%s\n' "$facts" | sed -n "s/^$1=//p"
}

image="oci-archive:$layout:$version"
if ! skopeo --tmpdir "$tmp" inspect --raw "$image" >"$tmp/index.json" 2>"$tmp/err"; then
	bad "skopeo finds no image index named $version in $layout: $(cat "$tmp/err")"
	exit 1
fi
mkdir "$tmp/layout"
tar xf "$layout" -C "$tmp/layout"
# What every image must say of itself: the release's commit and its time,
# and the project's home page.
commit=$(gzip -dc "$dist/sixteen-$version.tar.gz" | git get-tar-commit-id) || commit=
created=$(git -C "$top" log -1 --format=%ct "$commit" 2>/dev/null) &&
	created=$(date -u -d "@$created" +%Y-%m-%dT%H:%M:%SZ) || created=
home=$(python3 "$top/scripts/targets.py" project homepage)
if [ -z "$commit" ] || [ -z "$created" ]; then
	bad "no commit of this clone in the source archive sixteen-$version.tar.gz beside $layout"
fi

machines=0
this_debian=$(python3 "$top/scripts/targets.py" this-debian)
cd "$top"
for preset in $(scripts/presets.sh package); do
	facts=$(python3 "$top/scripts/targets.py" facts "$preset")
	triple=$(variable LINUX_TARGET_TRIPLE)
	[ -n "$triple" ] || continue
	machines=$((machines + 1))
	# The machine's names and emulator, as cmake/linux-cross.cmake derives them.
	cpu=${triple%%-*}
	machine=$(variable LINUX_MACHINE)
	machine=${machine:-$cpu}
	qemu=$(variable LINUX_QEMU_TARGET)
	qemu_cpu=$(variable LINUX_QEMU_CPU)
	emulator=
	[ "$(cmake -DMACHINE="$cpu" -P cmake/runs-natively.cmake)" = yes ] ||
		emulator="qemu-${qemu:-$machine}${qemu_cpu:+ -cpu $qemu_cpu}"

	# Its platform: Go's names are Debian's but for "le" where Debian says
	# "el" and 386 for i386; an Arm variant is the major version of the
	# architecture the machine's compiler builds for when not told.
	names=$(for q in DEB_HOST_ARCH_CPU DEB_HOST_GNU_CPU; do
		dpkg-architecture -t"$triple" -q$q 2>/dev/null
	done | sed 's/el$/le/; s/^i386$/386/' | sort -u | tr '\n' ' ')
	variant=
	case " $names" in
	*" arm"*)
		variant=$("$triple-g++" -Q --help=target 2>/dev/null |
			sed -n 's/^[[:space:]]*-march=[[:space:]]*armv\([0-9]\).*/v\1/p')
		[ -n "$variant" ] || bad "$machine: $triple-g++ does not say which Arm architecture it builds for" ;;
	esac
	# shellcheck disable=SC2086 # one word a name
	python3 -B "$here/oci_layout.py" platform "$tmp/index.json" "$variant" $names >"$tmp/platform"
	if [ "$(wc -l <"$tmp/platform")" -ne 1 ]; then
		bad "$machine: the index lists not one image for linux/{${names% }}${variant:+/$variant} but $(wc -l <"$tmp/platform")"
		continue
	fi
	read -r arch variant digest <"$tmp/platform"
	[ "$variant" != - ] || variant=
	platform=linux/$arch${variant:+/$variant}
	select="skopeo --tmpdir $tmp --override-os linux --override-arch $arch ${variant:+--override-variant $variant}"
	out=$tmp/$machine
	mkdir "$out"
	# shellcheck disable=SC2086 # the command is words on purpose
	if ! $select inspect --config "$image" >"$out/config.json" 2>"$tmp/err" ||
		! $select inspect "$image" >"$out/inspect.json" 2>>"$tmp/err"; then
		bad "$machine: skopeo cannot select $platform: $(cat "$tmp/err")"
		continue
	fi
	says="$(get "$out/config.json" os)/$(get "$out/config.json" architecture)"
	says=$says$(v=$(get "$out/config.json" variant) && echo "${v:+/$v}")
	# Checked on: its program shows what a wrong image would do there.
	[ "$says" = "$platform" ] ||
		bad "$machine: skopeo selected for $platform an image whose config says $says"

	# Its one layer, as the layout holds it and as its config names it unpacked.
	layer=$(get "$out/inspect.json" Layers 0)
	blob=$tmp/layout/blobs/sha256/${layer#sha256:}
	if [ "$(get "$out/inspect.json" Layers 1)" ] || [ ! -f "$blob" ] ||
		[ "sha256:$(sha256sum <"$blob" | cut -d' ' -f1)" != "$layer" ] ||
		[ "sha256:$(gzip -dc "$blob" | sha256sum | cut -d' ' -f1)" != "$(get "$out/config.json" rootfs diff_ids 0)" ]; then
		bad "$machine: $platform has not one layer, whole, as its config names it"
		continue
	fi
	mkdir "$out/archive" "$out/layer"
	if ! tar xzf "$dist/sixteen-$version-linux-$machine.tar.gz" -C "$out/archive" 2>"$tmp/err"; then
		bad "$machine: no archive sixteen-$version-linux-$machine.tar.gz to compare $platform with"
		continue
	fi
	tar xzf "$blob" -C "$out/layer"
	from=$(find "$out/archive" -mindepth 1 -maxdepth 1 -type d)
	entrypoint=$(get "$out/config.json" config Entrypoint)
	program=$(get "$out/config.json" config Entrypoint 0)
	if [ "$entrypoint" != "[\"$program\"]" ] || [ "${program#/}" = "$program" ]; then
		bad "$machine: $platform's entrypoint $entrypoint is not one program's absolute path"
		continue
	fi
	# Every entry root's; the program, mode 755, and the licences, mode 644,
	# the archive's own; folders, mode 755, only those above them.
	if problems=$(python3 -B "$here/oci_layout.py" layer "$blob" "$program" "$from/share/doc/sixteen"); then
		ok "$machine: $platform's layer holds $program, LICENSE and THIRD-PARTY-NOTICES and their folders alone, root's"
	else
		bad "$machine: $platform's layer: $problems"
	fi
	if cmp -s "$out/layer$program" "$from/bin/sixteen"; then
		ok "$machine: $platform's $program is the archive's bin/sixteen"
	else
		bad "$machine: $platform's $program is not the archive's bin/sixteen"
	fi
	if problems=$(python3 -B "$here/oci_layout.py" sbom "$tmp/index.json" "$tmp/layout/blobs/sha256" "$digest" \
		"$(sha256sum <"$out/layer$program" | cut -d' ' -f1)"); then
		ok "$machine: $platform carries its SBOM, an artifact manifest with the image as subject, of its program"
	else
		bad "$machine: $platform's SBOM: $problems"
	fi
	# Under the emulator of the Debian that built the program, in a root of
	# it where that is not this one: another Debian's qemu may not know the
	# processor (Debian 12's has no bare rv64i).
	cases=$here/cases.sh run=$out/layer$program in_root=
	built_on=$(variable SIXTEEN_RELEASE_DEBIAN)
	if [ -n "$emulator" ] && [ -n "$built_on" ] && [ "$built_on" != "$this_debian" ]; then
		root=$tmp/debian-$built_on
		if [ ! -d "$root/work" ]; then
			echo "a root of Debian $built_on with its qemu-user, to run $machine's program in ..."
			if "$top/scripts/debian-root.sh" make "$built_on" "$root" >"$tmp/root.log" 2>&1 &&
				"$top/scripts/debian-root.sh" run "$root" sh -euc 'apt-get -q update
					DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends qemu-user' \
					>>"$tmp/root.log" 2>&1; then
				mkdir "$root/work"
			else
				sed 's/^/  /' "$tmp/root.log"
			fi
		fi
		# The case table, and what it sources, where the tree has them.
		mkdir -p "$root/work/tests" "$root/work/scripts" 2>/dev/null || :
		cp "$cases" "$root/work/tests/cases.sh" 2>/dev/null || :
		cp "$top/scripts/ending.sh" "$root/work/scripts/ending.sh" 2>/dev/null || :
		cp "$run" "$root/work/$machine" 2>/dev/null || :
		cases=/work/tests/cases.sh run=/work/$machine
		in_root="$top/scripts/debian-root.sh run $root"
	fi
	# shellcheck disable=SC2086 # the root's runner and the emulator are words on purpose
	if $in_root sh "$cases" no-args lf $emulator "$run" >"$out/case" 2>&1; then
		ok "$machine: $platform's program writes its line${emulator:+ under $emulator}${in_root:+ of Debian $built_on}"
	else
		bad "$machine: $platform's program${emulator:+ under $emulator}:"
		sed 's/^/  /' "$out/case"
	fi

	rpm_arch=$(variable RPM_ARCHITECTURE)
	licence=$(rpm -qp --qf '%{LICENSE}' "$dist/sixteen-$version"-*."$rpm_arch.rpm" 2>/dev/null) || licence=
	problems=
	for pair in "version=$version" "revision=$commit" "created=$created" \
		"source=$home" "licenses=$licence"; do
		label=$(get "$out/config.json" config Labels "org.opencontainers.image.${pair%%=*}")
		if [ -z "$label" ] || [ "$label" != "${pair#*=}" ]; then
			problems="$problems ${pair%%=*} '$label', not '${pair#*=}';"
		fi
	done
	if [ -z "$problems" ]; then
		ok "$machine: $platform's labels say version, revision, created, source and licenses ($licence)"
	else
		bad "$machine: $platform's labels:$problems"
	fi
done

listed=$(python3 -B "$here/oci_layout.py" linux-images "$tmp/index.json")
if [ "$listed" -eq "$machines" ]; then
	ok "the index lists $listed images, one for each Linux release machine"
else
	bad "the index lists $listed images for $machines Linux release machines"
fi

# podman loads this machine's image from it into a store of its own, and
# keeps everything else of its own in $tmp/podman too: its storage,
# configuration, locks (files, not shared memory), network configuration
# and temporary files, by its configuration files. As root, podman's image
# library keeps a blob cache in /var/lib/containers and a lock in
# /var/cache/containers, and unpacks an archive in /var/tmp, whatever it
# is told: there podman runs in a mount namespace of its own, with
# overlays on those three folders whose upper layers are in $tmp/podman.
mkdir -p "$tmp/podman/tmp" "$tmp/podman/network"
cat >"$tmp/podman/storage.conf" <<EOF
[storage]
driver = "vfs"
graphroot = "$tmp/podman/root"
runroot = "$tmp/podman/run"
EOF
cat >"$tmp/podman/containers.conf" <<EOF
[engine]
events_logger = "none"
lock_type = "file"
tmp_dir = "$tmp/podman/tmp"
image_copy_tmp_dir = "$tmp/podman/tmp"
[network]
network_config_dir = "$tmp/podman/network"
EOF
echo 'unqualified-search-registries = []' >"$tmp/podman/registries.conf"
podman() {
	# shellcheck disable=SC2016 # expanded by the inner shell
	CONTAINERS_STORAGE_CONF=$tmp/podman/storage.conf CONTAINERS_CONF=$tmp/podman/containers.conf \
		CONTAINERS_REGISTRIES_CONF=$tmp/podman/registries.conf \
		${as_root:+unshare --mount --propagation private} sh -euc '
		if [ "$(id -u)" -eq 0 ]; then
			for folder in /var/lib /var/cache /var/tmp; do
				layer=$1/overlay$(echo "$folder" | tr / -)
				mkdir -p "$layer/upper" "$layer/work"
				mount -t overlay overlay \
					-o "lowerdir=$folder,upperdir=$layer/upper,workdir=$layer/work" "$folder"
			done
		fi
		shift
		exec podman "$@"' sh "$tmp/podman" "$@"
}
as_root=
[ "$(id -u)" -ne 0 ] || as_root=yes
# The places podman keeps its state system-wide, as they are before.
host_places='/var/lib/containers /var/cache/containers /etc/cni/net.d/cni.lock /dev/shm/libpod_lock'
host_before=$(for place in $host_places; do [ ! -e "$place" ] || echo "$place"; done)
image=localhost/sixteen:$version
if podman load -i "$layout" >"$tmp/load" 2>&1 &&
	loaded=$(podman image inspect "$image" --format '{{.Os}}/{{.Architecture}}' 2>>"$tmp/load") &&
	[ "$loaded" = "linux/$(podman info --format '{{.Host.Arch}}')" ]; then
	ok "podman loads it as $image, this machine's $loaded image"
	podman rmi "$image" >/dev/null
else
	bad "podman load of $layout:"
	sed 's/^/  /' "$tmp/load"
fi
host_after=$(for place in $host_places; do [ ! -e "$place" ] || echo "$place"; done)
if [ "$host_after" = "$host_before" ]; then
	ok "podman made none of $host_places"
else
	bad "podman made $(printf '%s\n' "$host_after" | grep -vxF "$host_before" | tr '\n' ' ')"
fi

exit "$fail"
