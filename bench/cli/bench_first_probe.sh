#!/usr/bin/env bash
# The round trip of the first probe of a run, on ::1 and 127.0.0.1:
# RUNS single runs each (default 20) of batchping-cli (its jsonl rtt_us),
# iputils `ping -c1` and `fping -c1`, taken in turns so that all three see
# the same machine, then the median and the worst of each in microseconds.
# Every run is a new process and a new socket: what is measured is the
# first request of a run, where set-up work would show. Runs only inside
# the sandbox:
#
#   /work/shared/tools/sandbox -- bench/cli/bench_first_probe.sh path/to/batchping-cli
set -euo pipefail

cli=${1:?path to batchping-cli}
runs=${RUNS:-20}
[[ $runs =~ ^[1-9][0-9]{0,2}$ ]] || { echo "RUNS must be 1..999" >&2; exit 2; }
if ip route show default | grep -q .; then
  echo "run it inside the sandbox (a default route is present)" >&2
  exit 2
fi
for tool in ping fping; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

# One run's round trip in microseconds, or "-" when nothing came back.
ours() {
  timeout 5 "$cli" --format jsonl "$1" 2>/dev/null |
    sed -n 's/.*"rtt_us":\([0-9][0-9]*\).*/\1/p' | head -1 | grep . || echo -
}
iputils() {
  timeout 5 ping -n -c1 -W1 "$1" 2>/dev/null |
    sed -n 's/.*time=\([0-9.]*\) ms.*/\1/p' | head -1 |
    awk 'NF { printf "%d\n", $1 * 1000 + 0.5; found = 1 } END { if (!found) print "-" }'
}
fping_us() {
  # fping -c1 prints "ADDR : [0], 64 bytes, 0.041 ms (0.041 avg, 0% loss)".
  timeout 5 fping -c1 -t1000 "$1" 2>&1 |
    sed -n 's/.*bytes, \([0-9.]*\) ms.*/\1/p' | head -1 |
    awk 'NF { printf "%d\n", $1 * 1000 + 0.5; found = 1 } END { if (!found) print "-" }'
}

# "median worst" of the numbers on standard input ("-" counts as lost).
summary() {
  sort -n | awk '/^-$/ { lost++; next } { v[n++] = $1 }
    END {
      if (n == 0) { print "- - " lost + 0; exit }
      m = n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
      printf "%s %s %d\n", m, v[n - 1], lost
    }'
}

echo "| address | tool | median us | worst us | lost | runs |"
echo "|---|---|---|---|---|---|"
for address in ::1 127.0.0.1; do
  a=() b=() c=()
  for ((i = 0; i < runs; i++)); do
    a+=("$(ours "$address")")
    b+=("$(iputils "$address")")
    c+=("$(fping_us "$address")")
  done
  for pair in "batchping-cli:a" "ping -c1:b" "fping -c1:c"; do
    name=${pair%:*}
    declare -n values=${pair#*:}
    read -r median worst lost < <(printf '%s\n' "${values[@]}" | summary)
    echo "| $address | $name | $median | $worst | $lost | $runs |"
    unset -n values
  done
done
