# shellcheck shell=sh
# Sourced by the tests that need tools of their own and report case by
# case. Before sourcing: tools, the COMMAND:PACKAGE pairs the test uses.
#
#   tool_packages          the Debian packages of $tools, one a line
#   need_tools WHAT        fails the test, naming the packages, where a tool is missing
#   ok CASE / bad CASE     a case passed / failed; bad sets fail=1
#   check CASE COMMAND...  COMMAND must succeed } its output goes to $tmp/out,
#   refuse CASE COMMAND... COMMAND must fail    } shown when the case fails
#   own_folders            TMPDIR, HOME and the XDG folders made inside $tmp
#   root_or_namespace WHAT sets as_root: nothing as root, else 'unshare -r' where
#                          user namespaces work; fails the test naming WHAT if neither
#   cpack_value NAME       a set(NAME "value") of $build/CPackConfig.cmake, the build's
#   later_builds           the releases after $build's (tests/later-releases.sh): the
#                          fixture's in $later_shared where complete, else made in $tmp;
#                          sets first (this build's release) and later, VERSION-REVISION
#   build_of RELEASE       the build folder of $first or a later release
#   program_of RELEASE     its program, stripped as its packages strip it
#   end_gpg_agents DIR     ends each gpg-agent whose home is under DIR, by process id
#   rotation_keys WHAT     two throwaway keys in $GNUPGHOME, "old" and "new": sets
#                          old_key and new_key, defines fingerprint NAME and
#                          keys_of FILE (a keyring file's fingerprints, in order)

tool_packages() {
	# shellcheck disable=SC2086 # one word a tool
	printf '%s\n' $tools | sed 's/.*://' | sort -u
}
need_tools() {
	need_tools_missing=
	for need_tools_tool in $tools; do
		command -v "${need_tools_tool%%:*}" >/dev/null ||
			need_tools_missing="$need_tools_missing ${need_tools_tool#*:}"
	done
	if [ -n "$need_tools_missing" ]; then
		echo "FAIL: the $1 need (Debian:$need_tools_missing); scripts/install-deps.sh installs them"
		exit 1
	fi
}

fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*"; fail=1; }
check() {
	check_case=$1
	shift
	if "$@" >"$tmp/out" 2>&1; then ok "$check_case"; else bad "$check_case"; sed 's/^/  /' "$tmp/out"; fi
}
refuse() {
	check_case=$1
	shift
	if "$@" >"$tmp/out" 2>&1; then bad "$check_case"; sed 's/^/  /' "$tmp/out"; else ok "$check_case"; fi
}

# What tools keep for themselves (lintian's and rpmbuild's temporary
# files, caches, configuration, runtime files) goes into $tmp with the
# rest of the test, never into the host's folders.
own_folders() {
	for own_folders_name in tmp home cache config data state; do
		mkdir -p "$tmp/$own_folders_name"
	done
	mkdir -m 700 "$tmp/runtime"
	TMPDIR=$tmp/tmp HOME=$tmp/home XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
	XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state XDG_RUNTIME_DIR=$tmp/runtime
	export TMPDIR HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_RUNTIME_DIR
}

# gpg keeps the sockets of any home but ~/.gnupg in a folder of
# /run/user/UID/gnupg named by the home's hash, which nothing removes, and
# dnf and gpgme make homes of their own. A root-only test that calls this
# first (own_runtime "$0" "$@") runs again in a mount namespace of its own
# where that runtime folder is an empty tmpfs: whatever ends the test,
# those folders go with it.
own_runtime() {
	own_runtime_folder=/run/user/$(id -u)
	if [ -z "${SIXTEEN_OWN_RUNTIME-}" ] && [ -d "$own_runtime_folder" ]; then
		SIXTEEN_OWN_RUNTIME=$own_runtime_folder exec unshare --mount --propagation private \
			sh -c 'mount -t tmpfs -o mode=700 tmpfs "$0" && exec sh "$@"' "$own_runtime_folder" "$@"
	fi
}

# Root, or root of a user namespace, which is root enough for a root or a
# package database of the test's own.
root_or_namespace() {
	# shellcheck disable=SC2034 # the caller's
	as_root=
	if [ "$(id -u)" -ne 0 ]; then
		if ! unshare -r true 2>/dev/null; then
			echo "FAIL: $1 needs root or 'unshare -r'"
			exit 1
		fi
		# shellcheck disable=SC2034 # the caller's
		as_root="unshare -r"
	fi
}

cpack_value() {
	sed -n "s/^set($1 \"\(.*\)\")\$/\1/p" "$build/CPackConfig.cmake"
}

# Needs build, source, preset, later_shared (may be empty) and tmp.
later_builds() {
	later_version=$(cpack_value CPACK_PACKAGE_VERSION) later_revision=$(cpack_value CPACK_SIXTEEN_PACKAGE_REVISION)
	[ -n "$later_version" ] && [ -n "$later_revision" ] ||
		{ bad "no version or packaging revision in $build/CPackConfig.cmake"; exit 1; }
	[ -n "$preset" ] ||
		{ bad "no preset: the later releases are built with the tree's (configure with cmake --preset)"; exit 1; }
	first=$later_version-$later_revision
	later=$(sh "$(dirname "$0")/later-releases.sh" list "$later_version" "$later_revision")
	later_at=$later_shared
	for later_release in $later; do
		[ -n "$later_at" ] && [ -f "$later_at/$later_release/built" ] || later_at=
	done
	if [ -n "$later_at" ]; then
		echo "the later releases: $later, built in $later_at"
	else
		later_at=$tmp/later
		sh "$(dirname "$0")/later-releases.sh" make "$source" "$preset" "$later_version" "$later_revision" \
			"$later_at" || { bad "the later releases were not built"; exit 1; }
	fi
	cmake --install "$build" --prefix "$tmp/first" --component program --strip >"$tmp/out" 2>&1 ||
		{ sed 's/^/  /' "$tmp/out"; bad "$build would not install"; exit 1; }
}
build_of() {
	if [ "$1" = "$first" ]; then echo "$build"; else echo "$later_at/$1/source/build/$preset"; fi
}
program_of() {
	if [ "$1" = "$first" ]; then echo "$tmp/first/bin/sixteen"; else echo "$later_at/$1/program"; fi
}

end_gpg_agents() {
	python3 -B "$(dirname "$0")/../scripts/signing.py" end-agents "$@"
}

# The release key and the one that follows it, as a change of key has
# them, made for the test alone.
rotation_keys() {
	echo "two throwaway release keys: the old one and the one that follows it ..."
	for rotation_keys_name in old new; do
		gpg --batch --passphrase '' --quick-gen-key \
			"sixteen $1, $rotation_keys_name key <$(echo "$1" | tr ' ' -)@example.invalid>" \
			rsa2048 sign 1d >"$tmp/gpg.log" 2>&1 || { cat "$tmp/gpg.log"; bad "gpg made no key"; exit 1; }
	done
	old_key=$(fingerprint old) new_key=$(fingerprint new)
	[ -n "$old_key" ] && [ -n "$new_key" ] || { bad "no fingerprints of the keys"; exit 1; }
}
fingerprint() { # fingerprint NAME: the fingerprint of the key NAME (old, new)
	gpg --batch --with-colons --list-secret-keys -- "$1 key" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
keys_of() {
	gpg --batch --with-colons --show-keys "$1" 2>/dev/null |
		awk -F: '$1 == "pub" { p = 1; next } p && $1 == "fpr" { printf "%s ", $10; p = 0 }' | sed 's/ $//'
}
