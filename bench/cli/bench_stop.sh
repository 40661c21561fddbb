#!/usr/bin/env bash
# How long a stop takes: a sweep of silent hosts at a 5 s time-out, sent
# SIGINT once it has sent for half a second; the time from the signal to
# the program's end, for batchping-cli's sweep (which ends the waits of the
# requests sent at once) beside fping (which waits for the requests it
# sent), RUNS runs each (default 10) taken in turns, the median and the
# worst in milliseconds. The tests only check that a stop ends the run
# (its lines, its exit code); how soon is measured here. Runs only inside
# the sandbox, 198.19.0.0/16 silent:
#
#   /work/shared/tools/sandbox --silent 198.19.0.0/16 -- bench/cli/bench_stop.sh path/to/batchping-cli
set -euo pipefail

cli=${1:?path to batchping-cli}
runs=${RUNS:-10}
[[ $runs =~ ^[1-9][0-9]{0,2}$ ]] || { echo "RUNS must be 1..999" >&2; exit 2; }
if ip route show default | grep -q .; then
  echo "run it inside the sandbox (a default route is present)" >&2
  exit 2
fi
command -v fping >/dev/null || { echo "fping is not installed" >&2; exit 2; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Starts a command in the background, lets it send for half a second,
# signals it and prints the milliseconds until it ended (or "-" when it
# needed more than a minute and was killed).
stop_ms() {
  "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 0.5
  local start
  start=$(now_ms)
  kill -INT "$pid"
  while kill -0 "$pid" 2>/dev/null && (($(now_ms) - start < 60000)); do
    sleep 0.001
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    echo -
    return
  fi
  local end
  end=$(now_ms)
  wait "$pid" 2>/dev/null || true
  echo $((end - start))
}

# "median worst" of the numbers on standard input ("-": killed).
summary() {
  sort -n | awk '/^-$/ { killed++; next } { v[n++] = $1 }
    END {
      if (n == 0) { print "- - " killed + 0; exit }
      m = n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
      printf "%s %s %d\n", m, v[n - 1], killed
    }'
}

ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(stop_ms "$cli" --rate 1000 -t 5000 198.19.0.0/16)")
  theirs+=("$(stop_ms fping -q -c1 -i 1 -r 0 -t 5000 -g 198.19.0.0/16)")
done
read -r our_median our_worst our_killed < <(printf '%s\n' "${ours[@]}" | summary)
read -r their_median their_worst their_killed < <(printf '%s\n' "${theirs[@]}" | summary)
echo "| tool | median ms | worst ms | killed | runs |"
echo "|---|---|---|---|---|"
echo "| batchping-cli (sweep) | $our_median | $our_worst | $our_killed | $runs |"
echo "| fping | $their_median | $their_worst | $their_killed | $runs |"
if [[ $our_median != - && $their_median != - && $their_median != 0 ]]; then
  awk -v a="$our_median" -v b="$their_median" 'BEGIN { printf "median ratio: %.2f\n", a / b }'
fi
