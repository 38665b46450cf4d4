#!/bin/bash
# Start-up cost of sixteen beside /bin/true and /bin/echo 16, all run in an
# empty environment on this machine: user-space instructions (callgrind),
# system calls (strace), median wall time (hyperfine) and peak resident
# memory (gdb stops each at exit_group and reads its VmHWM); then what each
# environment variable adds (instructions with none and with the large
# environment of the case table's large-env case) and
# the stripped size. Prints a table, and the ratios to /bin/true beside the
# targets for the program's C library; it installs nothing.
#
#   bench/startup.sh [PROGRAM]     default: build/default/sixteen
#   ROUNDS=N RUNS=N                hyperfine rounds and runs a round (10, 300)
set -eu

program=${1:-build/default/sixteen}
rounds=${ROUNDS:-10}
runs=${RUNS:-300}

missing=
for tool in valgrind strace hyperfine gdb awk strip; do
	command -v "$tool" >/dev/null || missing="$missing $tool"
done
if [ -n "$missing" ]; then
	echo "missing:$missing" >&2
	echo "install with: apt-get install$missing" >&2
	exit 1
fi
if [ ! -x "$program" ]; then
	echo "no program at $program: build it first (cmake --workflow --preset default)" >&2
	exit 1
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

tmp=
trap 'rm -rf "$tmp"' EXIT
# Stopped, it cleans up too.
trap 'exit 130' INT
trap 'exit 143' TERM
tmp=$(mktemp -d)
names=(sixteen true echo)
commands=("$program" /bin/true "/bin/echo 16")

instructions() { # instructions COMMAND [VAR=VALUE...]: callgrind's total
	command=$1
	shift
	# shellcheck disable=SC2086 # the command is words on purpose
	env -i "$@" valgrind --tool=callgrind --callgrind-out-file="$tmp/cg" \
		$command 2>&1 >/dev/null | awk '/Collected :/ { print $NF }'
}
syscalls() { # all system calls; then those that open or read
	# shellcheck disable=SC2086
	env -i strace -qq -o "$tmp/st" $1 >/dev/null
	awk '!/^\+\+\+/ { n++ } /^(open|openat|read)\(/ { r++ }
		END { printf "%d %d\n", n, r }' "$tmp/st"
}
peak_rss() { # VmHWM in kB at the moment the process ends
	# shellcheck disable=SC2086
	env -i gdb -nx -batch -ex 'set startup-with-shell off' \
		-ex 'unset environment' -ex 'catch syscall exit_group' -ex run \
		-ex 'info proc status' -ex kill --args $1 2>/dev/null |
		awk '/^VmHWM:/ { print $2 }'
}

echo "measuring instructions, system calls and peak memory ..."
for i in 0 1 2; do
	insn[i]=$(instructions "${commands[i]}")
	read -r "calls[i]" "opens[i]" <<<"$(syscalls "${commands[i]}")"
	rss[i]=$(peak_rss "${commands[i]}")
done

# Wall time: rounds alternate the order of the three, so no command always
# runs first; each round's median is paired with the others of that round.
echo "timing $rounds rounds of $runs runs each ..."
for ((r = 0; r < rounds; r++)); do
	if ((r % 2)); then order=(2 1 0); else order=(0 1 2); fi
	args=()
	for i in "${order[@]}"; do args+=("${commands[i]}"); done
	env -i "$(command -v hyperfine)" -N --style none -w 20 -r "$runs" \
		--export-csv "$tmp/round.csv" "${args[@]}" >/dev/null 2>&1
	# CSV rows follow the order run; column 4 is the median, in seconds.
	awk -F, -v order="${order[*]}" -v round="$r" '
		BEGIN { split(order, o, " ") }
		NR > 1 { print round, o[NR - 1], $4 }' "$tmp/round.csv" >>"$tmp/medians"
done

median() { sort -g | awk '{ v[NR] = $1 } END {
	print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for i in 0 1 2; do
	wall[i]=$(awk -v i="$i" '$2 == i { print $3 * 1e6 }' "$tmp/medians" | median)
done
wall_ratio=$(awk '{ m[$1, $2] = $3 } END {
	for (k in m) { split(k, p, SUBSEP); if (p[2] == 0) print m[k] / m[p[1], 1] }
	}' "$tmp/medians" | median)

echo "measuring each environment variable's cost ..."
big=$(sh "$(dirname "$0")/../tests/cases.sh" large-environment)
variables=$(printf '%s\n' "$big" | wc -l | tr -d ' ')
set -f
for i in 0 1; do
	# shellcheck disable=SC2086 # one word a variable, no spaces inside
	insn_env[i]=$(instructions "${commands[i]}" $big)
done
set +f
per_variable() { awk -v a="$1" -v b="$2" -v n="$variables" 'BEGIN { printf "%.1f", (b - a) / n }'; }

strip -o "$tmp/stripped" "$program"
size=$(wc -c <"$tmp/stripped")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# glibc's static start-up keeps its tunables' names; musl has no such text.
if grep -q GLIBC_TUNABLES "$program"; then
	library=glibc insn_target=0.35 wall_target=0.85 rss_target=1
	calls_target=20 variable_target='' size_target=''
else
	library=musl insn_target=0.04 wall_target=0.85 rss_target=0.1
	calls_target=6 variable_target=10 size_target=32768
fi

echo
printf '%-14s %14s %10s %14s %12s %14s\n' command instructions syscalls \
	"open/read" "wall (us)" "peak RSS (kB)"
for i in 0 1 2; do
	printf '%-14s %14s %10s %14s %12.1f %14s\n' "${names[i]}" "${insn[i]}" \
		"${calls[i]}" "${opens[i]}" "${wall[i]}" "${rss[i]}"
done
echo
printf '%-14s %14s %14s %14s\n' command "insn, 0 vars" "insn, $variables" "per variable"
for i in 0 1; do
	printf '%-14s %14s %14s %14s\n' "${names[i]}" "${insn[i]}" "${insn_env[i]}" \
		"$(per_variable "${insn[i]}" "${insn_env[i]}")"
done
echo
echo "sixteen ($library) / true:"
printf '  instructions  %s  (target <= %s)\n' "$(ratio "${insn[0]}" "${insn[1]}")" "$insn_target"
printf '  wall time     %s  (target <= %s; median of %d paired rounds)\n' \
	"$(printf '%.3f' "$wall_ratio")" "$wall_target" "$rounds"
printf '  peak RSS      %s  (target <= %s)\n' "$(ratio "${rss[0]}" "${rss[1]}")" "$rss_target"
printf '  syscalls      %s, %s of them open/openat/read  (target <= %s, none)\n' \
	"${calls[0]}" "${opens[0]}" "$calls_target"
target() { if [ -n "$1" ]; then echo "target <= $1"; else echo "no target"; fi; }
printf '  per variable  %s instructions  (%s)\n' \
	"$(per_variable "${insn[0]}" "${insn_env[0]}")" "$(target "$variable_target")"
printf '  stripped      %s bytes  (%s)\n' "$size" "$(target "$size_target")"
