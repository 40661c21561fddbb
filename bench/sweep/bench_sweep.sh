#!/usr/bin/env bash
# batchping-cli's sweep beside `fping -q -c1 -i 0` over the same addresses in
# the same run: wall time (median of REPS runs, tools interleaved), CPU time
# and peak resident memory, as ratios batchping-cli / fping. Needs root.
# Everything runs inside namespaces this script creates and deletes again;
# only loopback addresses and 198.18.0.0/15 (routed into a veth whose far
# end answers nothing) are pinged, and every run is bounded by timeout(1).
#
#   bench/sweep/bench_sweep.sh [path/to/batchping-cli]     (REPS=3 by default)
#
# Cases (--rate 0 = as fast as the system takes requests, as fping -i 0):
#   254 loopback hosts          127.0.0.0/24, echo on; also --sequential
#   65,534 loopback hosts       127.0.0.0/16, echo on
#   254 silent hosts            198.18.0.0/24, nobody answers, -t 1000
#   65,534 silent hosts         198.18.0.0/16, nobody answers, -t 1000
#   1,048,574 silent hosts      127.16.0.0/12, echo off, -t 1000 (fping takes
#                               at most 65,535 hosts with -c: cli only)
# and the CPU a sweep spends while it waits on silent hosts. IPv6 (beside
# fping -6, the same settings):
#   ::1 254 times               loopback, echo on
#   65,535 loopback hosts       2001:db8:1::/112 routed to loopback, echo on
#   65,535 silent hosts         2001:db8:2::/112 routed to loopback, echo
#                               off, -t 1000
# CASES=ipv4 or CASES=ipv6 runs only those (default: both).
set -euo pipefail

cli=${1:-"$(dirname "$0")/../../build/bin/batchping-cli"}
reps=${REPS:-3}
[[ -x $cli ]] || { echo "no batchping-cli at $cli" >&2; exit 2; }
[[ $reps =~ ^[1-9][0-9]?$ ]] || { echo "REPS must be 1..99" >&2; exit 2; }
cases=${CASES:-all}
[[ $cases =~ ^(all|ipv4|ipv6)$ ]] || { echo "CASES must be all, ipv4 or ipv6" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "needs root (namespaces, raw sockets)" >&2; exit 2; }
command -v fping >/dev/null || { echo "fping is missing" >&2; exit 2; }
cli=$(realpath "$cli")

tag="bp-bsweep-$$"
loop="$tag-loop" quiet="$tag-quiet" client="$tag-client" sink="$tag-sink"
cleanup() {
  for ns in "$loop" "$quiet" "$client" "$sink"; do ip netns del "$ns" 2>/dev/null || true; done
}
list6=$(mktemp)
trap 'cleanup; rm -f "$list6"' EXIT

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
# IPv6: a /112 the loopback answers for, and one it ignores.
ip -n "$loop" -6 route add local 2001:db8:1::/112 dev lo
ip -n "$quiet" -6 route add local 2001:db8:2::/112 dev lo
ip netns exec "$quiet" sh -c 'echo 1 > /proc/sys/net/ipv6/icmp/echo_ignore_all'
# fping -6 takes no IPv6 block: the addresses of a /112 from its first host,
# as batchping-cli lists them (PREFIX::1 .. PREFIX::ffff).
write_block6() { awk -v p="$1" 'BEGIN {for (i = 1; i <= 65535; i++) printf "%s%x\n", p, i}' >"$list6"; }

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

# Checks that batchping-cli wrote a record for every host and, for answering
# hosts, that all of them were echoes (its JSON Lines: the same in every
# locale).
check_cli() {
  local ns=$1 hosts=$2 echoes=$3
  shift 3
  local out lines successes
  out=$(ip netns exec "$ns" timeout 120 "$cli" --format jsonl "$@" 2>/dev/null || true)
  lines=$(printf '%s\n' "$out" | grep -c . || true)
  successes=$(printf '%s\n' "$out" | grep -c '"outcome":"echo"' || true)
  if [[ $lines -ne $hosts || $successes -ne $echoes ]]; then
    echo "batchping-cli $*: $lines lines, $successes successes (want $hosts, $echoes)" >&2
    exit 1
  fi
}

rows=()
# row NAME NS HOSTS ECHOES FPING_ARGS -- CLI_ARGS (FPING_ARGS "-" for none)
row() {
  local name=$1 ns=$2 hosts=$3 echoes=$4
  shift 4
  local fping_args=()
  while [[ $1 != -- ]]; do fping_args+=("$1") && shift; done
  shift
  local cli_args=("$@")
  check_cli "$ns" "$hosts" "$echoes" "${cli_args[@]}"
  local cli_wall=() cli_cpu=() fping_wall=() fping_cpu=() r w u s
  for ((r = 1; r <= reps; r++)); do
    read -r w u s < <(measure "$ns" "$cli" "${cli_args[@]}")
    cli_wall+=("$w") cli_cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')")
    if [[ ${fping_args[0]} != - ]]; then
      read -r w u s < <(measure "$ns" fping -q -c1 -i 0 "${fping_args[@]}")
      fping_wall+=("$w") fping_cpu+=("$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')")
    fi
  done
  local cw cc ck fw=0 fc=0 fk=0
  cw=$(median "${cli_wall[@]}") cc=$(median "${cli_cpu[@]}")
  ck=$(peak_kb "$ns" "$cli" "${cli_args[@]}")
  if [[ ${fping_args[0]} != - ]]; then
    fw=$(median "${fping_wall[@]}") fc=$(median "${fping_cpu[@]}")
    fk=$(peak_kb "$ns" fping -q -c1 -i 0 "${fping_args[@]}")
  fi
  awk -v n="$name" -v cw="$cw" -v cc="$cc" -v ck="$ck" -v fw="$fw" -v fc="$fc" \
    -v fk="$fk" 'BEGIN {
    if (fw == 0) {
      printf "%-30s %9.1f ms %8.1f ms %7.1f MiB | %33s |\n", n, cw, cc, ck / 1024, "(fping not run)"
    } else {
      printf "%-30s %9.1f ms %8.1f ms %7.1f MiB | %9.1f ms %8.1f ms %7.1f MiB | %5.2f %5.2f %5.2f\n",
        n, cw, cc, ck / 1024, fw, fc, fk / 1024, cw / fw, (fc > 0 ? cc / fc : 0), ck / fk
    }
  }'
}

echo "median of $reps runs; ratios are batchping-cli / fping -q -c1 -i 0 over the same"
echo "addresses; whole processes (start-up and output included), cpu = user + system"
printf "%-30s %12s %11s %11s | %12s %11s %11s | %5s %5s %5s\n" "" "cli wall" "cpu" "peak" \
  "fping wall" "cpu" "peak" "wall" "cpu" "peak"
if [[ $cases != ipv6 ]]; then
row "254 loopback" "$loop" 254 254 -g 127.0.0.0/24 -- --rate 0 127.0.0.0/24
row "254 loopback, --sequential" "$loop" 254 254 -g 127.0.0.0/24 -- --sequential 127.0.0.0/24
row "65,534 loopback" "$loop" 65534 65534 -g 127.0.0.0/16 -- --rate 0 127.0.0.0/16
row "254 silent, -t 1000" "$client" 254 0 -t 1000 -g 198.18.0.0/24 -- \
  --rate 0 -t 1000 198.18.0.0/24
row "65,534 silent, -t 1000" "$client" 65534 0 -t 1000 -g 198.18.0.0/16 -- \
  --rate 0 -t 1000 198.18.0.0/16
# fping refuses this one ("not enough sequence numbers": at most 65,535
# hosts with -c).
row "1,048,574 silent, -t 1000" "$quiet" 1048574 0 - -- --rate 0 -t 1000 127.16.0.0/12

fi

if [[ $cases != ipv4 ]]; then
  loop6=()
  for ((i = 0; i < 254; i++)); do loop6+=(::1); done
  row "IPv6: ::1 254 times" "$loop" 254 254 -6 "${loop6[@]}" -- --rate 0 "${loop6[@]}"
  write_block6 2001:db8:1::
  row "IPv6: 65,535 loopback /112" "$loop" 65535 65535 -6 -f "$list6" -- \
    --rate 0 2001:db8:1::/112
  write_block6 2001:db8:2::
  row "IPv6: 65,535 silent, -t 1000" "$quiet" 65535 0 -6 -t 1000 -f "$list6" -- \
    --rate 0 -t 1000 2001:db8:2::/112
fi
[[ $cases == ipv6 ]] && exit 0

# CPU while waiting: 254 silent hosts sent at once, then a 3 s wait.
read -r w u s < <(measure "$client" "$cli" --rate 0 -t 3000 198.18.0.0/24)
read -r fw fu fs < <(measure "$client" fping -q -c1 -i 0 -t 3000 -g 198.18.0.0/24)
awk -v w="$w" -v u="$u" -v s="$s" -v fw="$fw" -v fu="$fu" -v fs="$fs" 'BEGIN {
  printf "waiting 3 s on 254 silent hosts: batchping-cli %.0f ms wall, %.1f ms cpu; fping %.0f ms wall, %.1f ms cpu\n",
    w, u + s, fw, fu + fs
}'
