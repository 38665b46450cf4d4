# shellcheck shell=sh
# Sourced by the scripts and tests that make what they must undo.
#
#   end_with CLEANUP   runs CLEANUP however the script ends: at its exit,
#                      or stopped by INT or TERM (status 130 or 143), a
#                      second signal waiting for the first one's cleanup
#   new_folder [ARG]   prints a new temporary folder (mktemp -d ARG), made
#                      whole before a signal is taken, so that the cleanup
#                      learns the name of what was made

end_with() {
	# shellcheck disable=SC2064 # the cleanup as given, run at the end
	trap "$1" EXIT
	trap 'trap "" INT TERM; exit 130' INT
	trap 'trap "" INT TERM; exit 143' TERM
	# With its output's reader gone (ctest, or a pipe's reader, ends at
	# once on TERM), a write, sh's own "Terminated" for a command the
	# signal ended among them, fails instead of ending the shell by
	# SIGPIPE before its traps run.
	trap : PIPE
}

new_folder() {
	(
		trap '' INT TERM
		mktemp -d "$@"
	)
}
