#!/bin/bash
# Start-up cost of sixteen beside /bin/true and /bin/echo 16, all run in an
# empty environment on this machine: user-space instructions (callgrind),
# system calls (strace), median wall time (hyperfine) and peak resident
# memory (gdb stops each at exit_group and reads its VmHWM). Prints a table
# and the ratios to /bin/true; it installs nothing.
#
#   bench/startup.sh [PROGRAM]     default: build/default/sixteen
#   ROUNDS=N RUNS=N                hyperfine rounds and runs a round (10, 300)
set -eu

program=${1:-build/default/sixteen}
rounds=${ROUNDS:-10}
runs=${RUNS:-300}

missing=
for tool in valgrind strace hyperfine gdb awk; do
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

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
names=(sixteen true echo)
commands=("$program" /bin/true "/bin/echo 16")

instructions() { # callgrind's total of user-space instructions
	# shellcheck disable=SC2086 # the command is words on purpose
	env -i valgrind --tool=callgrind --callgrind-out-file="$tmp/cg" $1 \
		2>&1 >/dev/null | awk '/Collected :/ { print $NF }'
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
	read -r calls[i] opens[i] <<<"$(syscalls "${commands[i]}")"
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

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo
printf '%-14s %14s %10s %14s %12s %14s\n' command instructions syscalls \
	"open/read" "wall (us)" "peak RSS (kB)"
for i in 0 1 2; do
	printf '%-14s %14s %10s %14s %12.1f %14s\n' "${names[i]}" "${insn[i]}" \
		"${calls[i]}" "${opens[i]}" "${wall[i]}" "${rss[i]}"
done
echo
echo "sixteen / true:"
printf '  instructions  %s  (target <= 0.35)\n' "$(ratio "${insn[0]}" "${insn[1]}")"
printf '  wall time     %s  (target <= 0.85; median of %d paired rounds)\n' \
	"$(printf '%.3f' "$wall_ratio")" "$rounds"
printf '  peak RSS      %s  (target <= 1)\n' "$(ratio "${rss[0]}" "${rss[1]}")"
printf '  syscalls      %s, %s of them open/openat/read  (target <= 20, none)\n' \
	"${calls[0]}" "${opens[0]}"
