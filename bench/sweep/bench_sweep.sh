#!/usr/bin/env bash
# The sweep engine (through sweep_driver) beside `fping -q -c1 -i 0` over the
# same addresses in the same run: wall time (median of REPS runs, tools
# interleaved), CPU time and peak resident memory, as ratios sweep / fping.
# Needs root. Everything runs inside namespaces this script creates and
# deletes again; only loopback addresses and 198.18.0.0/15 (routed into a
# veth whose far end answers nothing) are pinged.
#
#   bench/sweep/bench_sweep.sh [path/to/sweep_driver]     (REPS=3 by default)
#
# Cases (rate 0 = as fast as the system takes requests; time-out 1000 ms,
# and 200 ms once, where sending rather than waiting decides the wall time):
#   254 loopback hosts                 127.0.0.0/24, echo on
#   65,534 loopback hosts              127.0.0.0/16, echo on
#   254 silent hosts                   198.18.0.0/24, nobody answers
#   65,534 silent hosts                198.18.0.0/16, nobody answers
#   1,048,574 silent hosts             127.16.0.0/12, echo off (sweep only)
set -euo pipefail

driver=${1:-"$(dirname "$0")/../../build-sweep/bin/sweep_driver"}
reps=${REPS:-3}
[[ -x $driver ]] || { echo "no sweep_driver at $driver" >&2; exit 2; }
[[ $reps =~ ^[1-9][0-9]?$ ]] || { echo "REPS must be 1..99" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "needs root (namespaces, raw sockets)" >&2; exit 2; }
command -v fping >/dev/null || { echo "fping is missing" >&2; exit 2; }
driver=$(realpath "$driver")

tag="bp-bsweep-$$"
loop="$tag-loop" quiet="$tag-quiet" client="$tag-client" sink="$tag-sink"
cleanup() {
  for ns in "$loop" "$quiet" "$client" "$sink"; do ip netns del "$ns" 2>/dev/null || true; done
}
trap cleanup EXIT

# Loopback with echo on; loopback with echo off; a client whose route to
# 198.18.0.0/15 leads into a veth whose far end does not forward (drops).
ip netns add "$loop" && ip -n "$loop" link set lo up
ip netns add "$quiet" && ip -n "$quiet" link set lo up
ip netns exec "$quiet" sh -c 'echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all'
ip netns add "$client" && ip -n "$client" link set lo up
ip netns add "$sink" && ip -n "$sink" link set lo up
ip -n "$client" link add veth0 type veth peer name veth0 netns "$sink"
ip -n "$client" addr add 192.0.2.1/24 dev veth0
ip -n "$sink" addr add 192.0.2.2/24 dev veth0
ip -n "$client" link set veth0 up
ip -n "$sink" link set veth0 up
ip -n "$client" route add 198.18.0.0/15 via 192.0.2.2
ip netns exec "$client" ping -c1 -W1 192.0.2.2 >/dev/null  # resolve the gateway first

# "wall user sys" in ms of one run of a command inside a namespace, timed
# by bash's own clock (no process between it and the tool; the bound of
# timeout(1) stays outside). fping exits 1 when hosts are silent.
measure() {
  local ns=$1
  shift
  ip netns exec "$ns" timeout 120 bash -c 'TIMEFORMAT="%3R %3U %3S"
    { time "$@" >/dev/null 2>&1; } 2>&1' _ "$@" |
    awk '{printf "%.1f %.1f %.1f\n", $1 * 1000, $2 * 1000, $3 * 1000}'
}
peak_kb() {
  local ns=$1
  shift
  { ip netns exec "$ns" timeout 120 /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } |
    tail -1
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# Checks that the driver delivered every host (and, for answering hosts,
# that all answered).
check_driver() {
  local ns=$1 cidr=$2 hosts=$3 echoes=$4 wait=$5 summary
  summary=$(ip netns exec "$ns" timeout 120 "$driver" "$cidr" "$wait" 0 2>&1 >/dev/null)
  [[ $summary =~ delivered\ ([0-9]+)\ echo\ ([0-9]+).*wall-ms\ ([0-9.]+)\ cpu-ms\ ([0-9.]+) ]] ||
    { echo "sweep_driver: $summary" >&2; exit 1; }
  if [[ ${BASH_REMATCH[1]} -ne $hosts || ${BASH_REMATCH[2]} -ne $echoes ]]; then
    echo "sweep_driver over $cidr: $summary (want $hosts delivered, $echoes echoes)" >&2
    exit 1
  fi
  engine_wall=${BASH_REMATCH[3]} engine_cpu=${BASH_REMATCH[4]}
}

# row NAME NS CIDR HOSTS ECHOES TIMEOUT_MS [sweep-only]
row() {
  local name=$1 ns=$2 cidr=$3 hosts=$4 echoes=$5 wait=$6 only=${7:-}
  check_driver "$ns" "$cidr" "$hosts" "$echoes" "$wait"
  local sweep_wall=() sweep_cpu=() fping_wall=() fping_cpu=() r w u s
  for ((r = 1; r <= reps; r++)); do
    read -r w u s < <(measure "$ns" "$driver" "$cidr" "$wait" 0)
    sweep_wall+=("$w") sweep_cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')")
    if [[ -z $only ]]; then
      read -r w u s < <(measure "$ns" fping -q -c1 -i 0 -t "$wait" -g "$cidr")
      fping_wall+=("$w") fping_cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')")
    fi
  done
  local sw sc sk fw=0 fc=0 fk=0
  sw=$(median "${sweep_wall[@]}") sc=$(median "${sweep_cpu[@]}")
  sk=$(peak_kb "$ns" "$driver" "$cidr" "$wait" 0)
  if [[ -z $only ]]; then
    fw=$(median "${fping_wall[@]}") fc=$(median "${fping_cpu[@]}")
    fk=$(peak_kb "$ns" fping -q -c1 -i 0 -t "$wait" -g "$cidr")
  fi
  awk -v n="$name" -v sw="$sw" -v sc="$sc" -v sk="$sk" -v fw="$fw" -v fc="$fc" \
    -v fk="$fk" 'BEGIN {
    if (fw == 0) {
      printf "%-24s %9.1f ms %8.1f ms %7.1f MiB | %33s |\n", n, sw, sc, sk / 1024, "(fping not run)"
    } else {
      printf "%-24s %9.1f ms %8.1f ms %7.1f MiB | %9.1f ms %8.1f ms %7.1f MiB | %5.2f %5.2f %5.2f\n",
        n, sw, sc, sk / 1024, fw, fc, fk / 1024, sw / fw, (fc > 0 ? sc / fc : 0), sk / fk
    }
  }'
  engine+=("$(printf '%-24s sweep %9.1f ms, engine cpu %7.1f ms' "$name" "$engine_wall" "$engine_cpu")")
}

engine=()
echo "rate 0 (fping -i 0), time-out as named; median of $reps runs; ratios are"
echo "sweep / fping -q -c1 -i 0 -t <time-out>; whole processes (start-up included),"
echo "cpu = user + system"
printf "%-24s %12s %11s %11s | %12s %11s %11s | %5s %5s %5s\n" "" "sweep wall" "cpu" "peak" \
  "fping wall" "cpu" "peak" "wall" "cpu" "peak"
row "254 loopback, 1000 ms" "$loop" 127.0.0.0/24 254 254 1000
row "65,534 loopback, 1000 ms" "$loop" 127.0.0.0/16 65534 65534 1000
row "254 silent, 1000 ms" "$client" 198.18.0.0/24 254 0 1000
row "65,534 silent, 1000 ms" "$client" 198.18.0.0/16 65534 0 1000
row "65,534 silent, 200 ms" "$client" 198.18.0.0/16 65534 0 200
row "1,048,574 silent, 1000 ms" "$quiet" 127.16.0.0/12 1048574 0 1000 sweep-only
echo "inside sweep_driver (the engine's Run alone, one run; while it waits on silent"
echo "hosts its cpu stays near zero)"
printf '  %s\n' "${engine[@]}"
