#!/usr/bin/env bash
# System calls per request of a sweep, and its send rate, beside another
# build of batchping-cli (the one before a change): a silent /12 at --rate 0
# (127.16.0.0/12, loopback with echo off), counted by strace -f -c, then
# timed without strace in ROUNDS interleaved rounds. Run it in the sandbox:
#
#   sandbox --silent-loopback -- bench/sweep/bench_calls.sh NEW OLD [ROUNDS]
set -euo pipefail
new=$1 old=$2 rounds=${3:-5}
[[ $rounds =~ ^[1-9]$ ]] || { echo "ROUNDS must be 1..9" >&2; exit 2; }
block=127.16.0.0/12 count=1048574
# Nothing may answer here: the sandbox's loopback ignores echo requests.
[[ $(cat /proc/sys/net/ipv4/icmp_echo_ignore_all) == 1 ]] ||
  { echo "run it in 'sandbox --silent-loopback'" >&2; exit 2; }

calls() {
  timeout 60 strace -f -c -e trace=sendmmsg,sendto,recvmmsg,recvmsg,ppoll,poll \
    "$1" --rate 0 -t 0 "$block" 2>&1 >/dev/null |
    awk -v n=$count '$NF ~ /^(sendmmsg|sendto|recvmmsg|recvmsg|ppoll|poll)$/ {
      printf "  %-9s %8d calls, %6.2f per 1000 requests\n", $NF, $4, $4 * 1000 / n }' || true
}
echo "== system calls over $count silent addresses (--rate 0 -t 0)"
for b in "$new" "$old"; do echo "$b:"; calls "$b"; done

wall() {
  local start end
  start=$(date +%s%N)
  timeout 60 "$1" --rate 0 -t 0 "$block" >/dev/null || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
echo "== requests per second, $rounds interleaved rounds (load: $(cut -d' ' -f1-3 /proc/loadavg))"
a=() b=()
for ((r = 0; r < rounds; ++r)); do
  a+=("$(wall "$new")")
  b+=("$(wall "$old")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ma=$(median "${a[@]}") mb=$(median "${b[@]}")
echo "new: ${a[*]} ms (median $ma ms, $((count * 1000 / ma)) requests/s)"
echo "old: ${b[*]} ms (median $mb ms, $((count * 1000 / mb)) requests/s)"
awk -v a="$ma" -v b="$mb" 'BEGIN {printf "new/old requests per second: %.2f\n", b / a}'
