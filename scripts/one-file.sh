# shellcheck shell=sh
# Sourced by the package tests, which each expect
# exactly one file of a kind in a folder that cpack wrote:
#
#   one_file WHO DIR PATTERN...
#
# prints the one file directly in DIR whose name matches a PATTERN; when
# there is none or more than one, says "WHO not one PATTERN but: ..." on
# standard error and returns 1.
one_file() {
	one_file_who=$1 one_file_dir=$2
	shift 2
	one_file_found=$(for one_file_pattern in "$@"; do
		find "$one_file_dir" -maxdepth 1 -type f -name "$one_file_pattern"
	done | sort -u)
	case $one_file_found in
	"" | *"
"*)
		echo "$one_file_who not one $(echo "$*" | sed 's/ / or /g') but: ${one_file_found:-none}" >&2
		return 1 ;;
	esac
	printf '%s\n' "$one_file_found"
}
