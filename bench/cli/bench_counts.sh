#!/usr/bin/env bash
# batchping-cli's counts and loops beside fping, in the same run: wall time,
# CPU time and peak memory (GNU time) of
#   -c 10 -p 100 over 1,000 answering and over 1,000 silent addresses,
#   -l at one probe per second to each of 10,000 answering addresses for
#      LOOP_S seconds (CPU share of one core),
#   --version and -c 1 over 10 answering addresses (median of REPS runs).
# Both tools send at the same pace: 1,000 requests a second in the count
# runs (batchping-cli's default rate, fping -i 1), 10,000 a second in the
# loop. Runs only inside the sandbox, whose neighbour answers 198.18.0.0/16
# and ignores 198.19.0.0/16:
#
#   /work/shared/tools/sandbox --answer 198.18.0.0/16 --silent 198.19.0.0/16 -- \
#     bench/cli/bench_counts.sh path/to/batchping-cli
#
# (LOOP_S=60 and REPS=21 by default.)
set -euo pipefail

cli=${1:?path to batchping-cli}
loop_s=${LOOP_S:-60}
reps=${REPS:-21}
[[ $loop_s =~ ^[1-9][0-9]{0,2}$ ]] || { echo "LOOP_S must be 1..999" >&2; exit 2; }
[[ $reps =~ ^[1-9][0-9]?$ ]] || { echo "REPS must be 1..99" >&2; exit 2; }
# Only where nothing can leave: no default route.
if ip route show default | grep -q .; then
  echo "run it inside the sandbox (a default route is present)" >&2
  exit 2
fi

# n addresses from base (a.b.0.0) upwards, skipping .0 and .255.
addresses() {
  local base=$1 n=$2 i=0 hi=0 lo=1
  local prefix=${base%.*.*}
  local out=()
  while ((i < n)); do
    out+=("$prefix.$hi.$lo")
    ((i += 1, lo += 1))
    if ((lo == 255)); then ((hi += 1, lo = 1)); fi
  done
  printf '%s\n' "${out[@]}"
}
mapfile -t answering < <(addresses 198.18.0.0 1000)
mapfile -t silent < <(addresses 198.19.0.0 1000)
mapfile -t many < <(addresses 198.18.0.0 10000)
mapfile -t ten < <(addresses 198.18.0.0 10)

# "wall_s user_s sys_s peak_kib" of one bounded run, its output dropped.
measure() {
  local report
  report=$(mktemp)
  /usr/bin/time -o "$report" -f '%e %U %S %M' timeout -s INT "$@" >/dev/null 2>&1 || true
  tail -1 "$report"
  rm -f "$report"
}

row() {  # name, cli report, fping report
  awk -v name="$1" -v a="$2" -v b="$3" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    cx = x[2] + x[3]; cy = y[2] + y[3];
    printf "| %s | %.2f s / %.2f s / %.1f MiB | %.2f s / %.2f s / %.1f MiB | %.2f | %.2f | %.2f |\n",
      name, x[1], cx, x[4] / 1024, y[1], cy, y[4] / 1024,
      x[1] / y[1], (cy > 0 ? cx / cy : 0), x[4] / y[4] }'
}

echo "| case | batchping-cli wall / cpu / peak | fping wall / cpu / peak | wall ratio | cpu ratio | peak ratio |"
echo "|---|---|---|---|---|---|"
a=$(measure 120 "$cli" -c 10 -p 100 -t 500 "${answering[@]}")
b=$(measure 120 fping -c 10 -p 100 -i 1 -t 500 "${answering[@]}")
row "-c 10 -p 100, 1,000 answering" "$a" "$b"
a=$(measure 120 "$cli" -c 10 -p 100 -t 500 "${silent[@]}")
b=$(measure 120 fping -c 10 -p 100 -i 1 -t 500 "${silent[@]}")
row "-c 10 -p 100, 1,000 silent" "$a" "$b"

# The loop: stopped by SIGINT after loop_s seconds; CPU share of one core.
a=$(measure "$loop_s" "$cli" -l -p 1000 --rate 20000 -t 500 "${many[@]}")
b=$(measure "$loop_s" fping -l -p 1000 -i 0.1 -t 500 "${many[@]}")
awk -v a="$a" -v b="$b" -v s="$loop_s" 'BEGIN {
  split(a, x, " "); split(b, y, " ");
  printf "| -l, 10,000 answering, 1/s each, %d s | cpu %.1f %% of a core, %.1f MiB | cpu %.1f %% of a core, %.1f MiB | | %.2f | %.2f |\n",
    s, 100 * (x[2] + x[3]) / x[1], x[4] / 1024, 100 * (y[2] + y[3]) / y[1], y[4] / 1024,
    ((y[2] + y[3]) > 0 ? (x[2] + x[3]) / (y[2] + y[3]) : 0), x[4] / y[4] }'

# Small runs: median wall in microseconds of reps runs each, interleaved,
# and the peak of one run (too short for time(1)'s hundredths).
small() {  # name, then the two commands separated by --
  local name=$1
  shift
  local cmd_a=() cmd_b=()
  while [[ $1 != -- ]]; do cmd_a+=("$1"); shift; done
  shift
  cmd_b=("$@")
  local walls_a=() walls_b=() i t0 t1
  for ((i = 0; i < reps; i++)); do
    t0=$(date +%s%N); timeout 30 "${cmd_a[@]}" >/dev/null 2>&1 || true; t1=$(date +%s%N)
    walls_a+=($(((t1 - t0) / 1000)))
    t0=$(date +%s%N); timeout 30 "${cmd_b[@]}" >/dev/null 2>&1 || true; t1=$(date +%s%N)
    walls_b+=($(((t1 - t0) / 1000)))
  done
  local ma mb pa pb
  ma=$(printf '%s\n' "${walls_a[@]}" | sort -n | awk -v n="$reps" 'NR == int((n + 1) / 2)')
  mb=$(printf '%s\n' "${walls_b[@]}" | sort -n | awk -v n="$reps" 'NR == int((n + 1) / 2)')
  pa=$(measure 30 "${cmd_a[@]}" | awk '{print $4}')
  pb=$(measure 30 "${cmd_b[@]}" | awk '{print $4}')
  awk -v name="$name" -v ma="$ma" -v mb="$mb" -v pa="$pa" -v pb="$pb" 'BEGIN {
    printf "| %s | %.1f ms / - / %.1f MiB | %.1f ms / - / %.1f MiB | %.2f | | %.2f |\n",
      name, ma / 1000, pa / 1024, mb / 1000, pb / 1024, ma / mb, pa / pb }'
}
small "--version" "$cli" --version -- fping --version
small "-c 1, 10 answering" "$cli" -c 1 -t 500 "${ten[@]}" -- fping -c 1 -t 500 "${ten[@]}"
