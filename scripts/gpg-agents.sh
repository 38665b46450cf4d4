# shellcheck shell=sh
# Sourced by the tests and the release, which start gpg-agents: finds them
# and ends them by process id. gpgconf --kill finds an agent by its
# socket, which lies in /run/user/UID/gnupg/ if that folder exists when
# the agent starts and in its home if not; once root's runtime folder
# appears or goes, gpgconf looks in the other place and misses the agent.
# The home the agent was started with does not move.
#
#   gpg_agents DIR              the agents whose home is DIR or inside it, one pid a line
#   gpg_agent_home /proc/PID    the home of that agent
#   end_gpg_agents DIR [PID...] ends them, but for the PIDs given, and waits
#                               until they are gone; 1 if one had to be killed
gpg_agents() {
	for gpg_agents_process in /proc/[0-9]*; do
		gpg_agents_home=$(gpg_agent_home "$gpg_agents_process") || continue
		case $gpg_agents_home in
		"${1%/}" | "${1%/}"/*) echo "${gpg_agents_process#/proc/}" ;;
		esac
	done
}
# gpg_agent_home /proc/PID: the home of the gpg-agent that PID is; status 1
# if it is none. gpg passes --homedir but for the default home, which is
# then GNUPGHOME, or ~/.gnupg, of the agent's environment.
gpg_agent_home() {
	read -r gpg_agent_home_name 2>/dev/null <"$1/comm" && [ "$gpg_agent_home_name" = gpg-agent ] ||
		return 1
	gpg_agent_home_dir=$(tr '\0' '\n' 2>/dev/null <"$1/cmdline" | sed -n '/^--homedir$/{n;p;q;}')
	if [ -z "$gpg_agent_home_dir" ]; then
		gpg_agent_home_env=$(tr '\0' '\n' 2>/dev/null <"$1/environ")
		gpg_agent_home_dir=$(printf '%s\n' "$gpg_agent_home_env" | sed -n 's/^GNUPGHOME=//p' | head -n 1)
		[ -n "$gpg_agent_home_dir" ] ||
			gpg_agent_home_dir=$(printf '%s\n' "$gpg_agent_home_env" | sed -n 's/^HOME=//p' | head -n 1)/.gnupg
	fi
	printf '%s\n' "$gpg_agent_home_dir"
}
end_gpg_agents() {
	end_gpg_agents_dir=$1
	shift
	end_gpg_agents_pids=
	for end_gpg_agents_pid in $(gpg_agents "$end_gpg_agents_dir"); do
		case " $* " in *" $end_gpg_agents_pid "*) continue ;; esac
		end_gpg_agents_pids="$end_gpg_agents_pids $end_gpg_agents_pid"
	done
	[ -n "$end_gpg_agents_pids" ] || return 0
	# The homes, named with --homedir, of those whose socket is not in their
	# home: they made a socket folder /run/user/UID/gnupg/d.HASH, which goes
	# too. The default home's is the user's own folder there, which stays.
	end_gpg_agents_homes=$(for end_gpg_agents_pid in $end_gpg_agents_pids; do
		tr '\0' '\n' 2>/dev/null <"/proc/$end_gpg_agents_pid/cmdline" | sed -n '/^--homedir$/{n;p;}'
	done | sort -u | while read -r end_gpg_agents_home; do
		[ -S "$end_gpg_agents_home/S.gpg-agent" ] || echo "$end_gpg_agents_home"
	done)
	echo "ending gpg-agent$end_gpg_agents_pids"
	# shellcheck disable=SC2086 # one word a pid
	kill $end_gpg_agents_pids 2>/dev/null || true
	# An agent ends at once on SIGTERM when no client is connected.
	end_gpg_agents_status=0 end_gpg_agents_waited=0
	for end_gpg_agents_pid in $end_gpg_agents_pids; do
		# Gone once it has no process entry, or only a zombie's that its
		# parent (init, for a daemon) has yet to reap.
		while [ -e "/proc/$end_gpg_agents_pid" ] &&
			[ "$(sed 's/.*) //; s/ .*//' "/proc/$end_gpg_agents_pid/stat" 2>/dev/null)" != Z ]; do
			if [ "$end_gpg_agents_waited" -ge 300 ]; then
				echo "gpg-agent $end_gpg_agents_pid outlived SIGTERM by 30 s: killing it" >&2
				kill -KILL "$end_gpg_agents_pid" 2>/dev/null || true
				end_gpg_agents_status=1
				break
			fi
			sleep 0.1
			end_gpg_agents_waited=$((end_gpg_agents_waited + 1))
		done
	done
	printf '%s\n' "$end_gpg_agents_homes" | while read -r end_gpg_agents_home; do
		[ -z "$end_gpg_agents_home" ] ||
			gpgconf --homedir "$end_gpg_agents_home" --remove-socketdir 2>/dev/null || true
	done
	return "$end_gpg_agents_status"
}
