#!/usr/bin/env bash
# What writing the results costs: batchping-cli over a silent block at full
# speed (--rate 0, -t 0: no answer wait) in each output form, beside the same
# run with -q (no probe records: the sweep alone), and beside another build
# (OLD, the one before a change). Run it as root in the sandbox, where
# loopback answers nothing:
#
#   sandbox --silent-loopback -- bench/cli/bench_output.sh build/bin/batchping-cli [OLD] [ROUNDS]
#
# ROUNDS (5) interleaved rounds of every case; medians of wall, user and
# system time, and ratios within the run: each form's user time over -q's
# (the output's own share) and over OLD's. BLOCK (127.16.0.0/12, 1,048,574
# addresses) and THREADS (2) may be set. The machine's load is printed: on a
# shared machine the ratios hold, the absolute times do not.
set -euo pipefail
cli=$(realpath "$1")
old=${2:+$(realpath "$2")}
rounds=${3:-5}
block=${BLOCK:-127.16.0.0/12}
threads=${THREADS:-2}
[[ $rounds =~ ^[1-9]$ ]] || { echo "ROUNDS must be 1..9" >&2; exit 2; }
[[ $block == 127.* ]] || { echo "BLOCK must be a loopback block" >&2; exit 2; }
[[ $(cat /proc/sys/net/ipv4/icmp_echo_ignore_all) == 1 ]] ||
  { echo "run it in 'sandbox --silent-loopback'" >&2; exit 2; }

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

forms=(quiet text jsonl csv)
form_args() {
  case $1 in
    quiet) echo "-q" ;;
    *) echo "--format $1" ;;
  esac
}
# "wall user system" in milliseconds of one run, its output dropped. A
# silent run exits 1 (not every address answered): not a failure here.
times=$(mktemp)
trap 'rm -f "$times"' EXIT
measure() {
  /usr/bin/time -o "$times" -f '%e %U %S' timeout 120 "$@" >/dev/null 2>&1 || true
  tail -1 "$times" | awk '{printf "%d %d %d\n", $1 * 1000, $2 * 1000, $3 * 1000}'
}

builds=(new)
[[ -n $old ]] && builds+=(old)
declare -A wall user sys
for ((r = 1; r <= rounds; r++)); do
  for form in "${forms[@]}"; do
    for build in "${builds[@]}"; do
      bin=$cli
      [[ $build == old ]] && bin=$old
      # shellcheck disable=SC2046
      read -r w u s < <(measure "$bin" --threads "$threads" --rate 0 -t 0 $(form_args "$form") "$block")
      key=$build.$form
      wall[$key]+=" $w" user[$key]+=" $u" sys[$key]+=" $s"
    done
  done
done

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $block, --threads $threads, medians of $rounds rounds (ms)"
printf '  %-12s %8s %8s %8s %10s %10s\n' form wall user system "user/-q" "user/OLD"
for form in "${forms[@]}"; do
  for build in "${builds[@]}"; do
    key=$build.$form
    w=$(median ${wall[$key]}) u=$(median ${user[$key]}) s=$(median ${sys[$key]})
    q=$(median ${user[$build.quiet]})
    vs_old="-"
    [[ $build == new && -n $old ]] && vs_old=$(ratio "$u" "$(median ${user[old.$form]})")
    printf '  %-12s %8d %8d %8d %10s %10s\n' "$build $form" "$w" "$u" "$s" "$(ratio "$u" "$q")" "$vs_old"
  done
done
