#!/usr/bin/env bash
# Wall time of batchping-cli over the 254 loopback addresses 127.0.0.1 to
# 127.0.0.254, as a sweep at full speed (--rate 0) and one at a time
# (--sequential), beside `fping -c1 -i 0` and a shell loop of `ping -c1 -W1`
# over the same list, in the same run (median of REPS runs each), and the
# peak memory of each. Needs root (raw sockets). Only loopback addresses are
# pinged.
#
#   bench/cli/bench_cli.sh [path/to/batchping-cli]     (REPS=5 by default)
set -euo pipefail

cli=${1:-"$(dirname "$0")/../../build-cli/bin/batchping-cli"}
reps=${REPS:-5}
[[ -x $cli ]] || { echo "no batchping-cli at $cli" >&2; exit 2; }
[[ $reps =~ ^[1-9][0-9]?$ ]] || { echo "REPS must be 1..99" >&2; exit 2; }

addresses=()
for i in $(seq 1 254); do addresses+=("127.0.0.$i"); done

# Each run is bounded: the two batch tools by timeout(1), the loop by -W1.
run_cli() { timeout 300 "$cli" --rate 0 -t 1000 "${addresses[@]}" >/dev/null; }
run_cli_seq() { timeout 300 "$cli" --sequential -t 1000 "${addresses[@]}" >/dev/null; }
run_fping() { timeout 300 fping -c1 -i 0 -q "${addresses[@]}" 2>/dev/null; }
run_ping_loop() {
  for a in "${addresses[@]}"; do ping -c1 -W1 "$a" >/dev/null; done
}

# Microseconds of one call of the named function.
wall_us() {
  local start end
  start=$(date +%s%N)
  "$1" || { echo "$1 failed" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for mode in --rate=0 --sequential; do
  lines=$("$cli" "$mode" -t 1000 "${addresses[@]}" | grep -c '  成功  ' || true)
  [[ $lines -eq 254 ]] || { echo "batchping-cli $mode: $lines successes, not 254" >&2; exit 1; }
done

declare -A times
tools=(run_cli run_cli_seq run_fping run_ping_loop)
for tool in "${tools[@]}"; do times[$tool]=""; done
for ((r = 1; r <= reps; r++)); do  # interleaved, so drift hits all alike
  for tool in "${tools[@]}"; do
    times[$tool]+=" $(wall_us $tool)"
  done
done

cli_us=$(median ${times[run_cli]})
seq_us=$(median ${times[run_cli_seq]})
fping_us=$(median ${times[run_fping]})
loop_us=$(median ${times[run_ping_loop]})

peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
cli_kb=$(peak_kb "$cli" --rate 0 -t 1000 "${addresses[@]}")
seq_kb=$(peak_kb "$cli" --sequential -t 1000 "${addresses[@]}")
fping_kb=$(peak_kb fping -c1 -i 0 -q "${addresses[@]}")
ping_kb=$(peak_kb ping -c1 -W1 127.0.0.1)

awk -v reps="$reps" -v c="$cli_us" -v q="$seq_us" -v f="$fping_us" -v l="$loop_us" \
  -v ck="$cli_kb" -v qk="$seq_kb" -v fk="$fping_kb" -v pk="$ping_kb" 'BEGIN {
  printf "254 loopback addresses, median of %d runs (wall time)\n", reps
  printf "  %-20s %9.1f ms\n", "batchping-cli", c / 1000
  printf "  %-20s %9.1f ms   %6.2fx batchping-cli\n", "  --sequential", q / 1000, q / c
  printf "  %-20s %9.1f ms   %6.2fx batchping-cli\n", "fping -c1 -i 0", f / 1000, f / c
  printf "  %-20s %9.1f ms   %6.2fx batchping-cli\n", "ping -c1 -W1 loop", l / 1000, l / c
  printf "peak resident memory (maximum RSS)\n"
  printf "  %-20s %9d KiB\n", "batchping-cli", ck
  printf "  %-20s %9d KiB  %6.2fx batchping-cli\n", "  --sequential", qk, qk / ck
  printf "  %-20s %9d KiB  %6.2fx batchping-cli\n", "fping -c1 -i 0", fk, fk / ck
  printf "  %-20s %9d KiB  %6.2fx batchping-cli (one ping)\n", "ping -c1 -W1", pk, pk / ck
}'

