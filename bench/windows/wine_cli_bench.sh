#!/usr/bin/env bash
# batchping-cli cross-built for Windows and run under Wine, beside the native
# one, in the same run: 254 loopback addresses (127.0.0.1+253) a few rounds
# each with the same options, as a sweep and as the window's sequential run,
# over raw sockets (and, on Windows only, the ICMP helper API). Prints wall
# times and the ratio Wine / native, and Wine's own start-up (a trivial
# Windows program, with the wineserver running and from cold) so that the
# overhead per start can be told apart from the pings. Needs root (raw
# sockets).
#
#   bench/windows/wine_cli_bench.sh [ROUNDS] [NATIVE-CLI] [WINDOWS-CLI.EXE]
#
# Defaults: 5 rounds, build/bin/batchping-cli, build-windows/bin/batchping-cli.exe.
# The Wine prefix is the Windows build tree's (see scripts/wine-run.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-5}
native=${2:-$root/build/bin/batchping-cli}
exe=${3:-$root/build-windows/bin/batchping-cli.exe}
wine_run=$root/scripts/wine-run.sh
readonly items="127.0.0.1+253"
readonly expected_lines=254

[[ $rounds =~ ^[1-9][0-9]?$ ]] || { echo "ROUNDS: 1..99" >&2; exit 2; }
[[ -x $native ]] || { echo "no native batchping-cli at $native (build it first)" >&2; exit 2; }
[[ -f $exe ]] || { echo "no $exe (cross-build it first)" >&2; exit 2; }

now_ns() { date +%s%N; }

# time_ms COMMAND...: runs it (at most 120 s), prints its wall time in ms;
# fails unless it exits 0 and prints the 254 lines (a timing of a failed run
# would say nothing).
time_ms() {
  local start end out
  start=$(now_ns)
  out=$(timeout 120 "$@" 2>/dev/null) || { echo "failed ($?): $*" >&2; return 1; }
  end=$(now_ns)
  local lines
  lines=$(grep -c . <<<"$out")
  ((lines == expected_lines)) || { echo "$lines lines instead of $expected_lines: $*" >&2; return 1; }
  echo $(((end - start) / 1000000))
}

# time_plain_ms COMMAND...: wall time of a command whose output is not checked.
time_plain_ms() {
  local start end
  start=$(now_ns)
  timeout 60 "$@" >/dev/null 2>&1 || true
  end=$(now_ns)
  echo $(((end - start) / 1000000))
}

# stats NAME TIMES...: prints "min mean" of the times and a row.
declare -A mean_of min_of
stats() {
  local name=$1
  shift
  local sum=0 min=$1 t
  for t in "$@"; do
    sum=$((sum + t))
    ((t < min)) && min=$t
  done
  mean_of[$name]=$((sum / $#))
  min_of[$name]=$min
  printf '%-34s %8d %8d   (%s)\n' "$name" "$min" "${mean_of[$name]}" "$*"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }

# The Windows build tree's prefix (bin/ is one level below the tree), made
# before anything is timed.
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$exe")/.." && pwd)/wineprefix}
export WINEDEBUG=-all
"$wine_run" --prepare
trap '"$wine_run" --stop >/dev/null 2>&1 || true' EXIT

echo "batchping-cli, $items, -t 1000, $rounds rounds; wall times in ms"
printf '%-34s %8s %8s\n' "" min mean

# Wine's start-up: a cold start (no wineserver yet), then warm ones.
"$wine_run" --stop
cold=$(time_plain_ms "$wine_run" "$exe" --version)
times=()
for ((i = 0; i < rounds; ++i)); do times+=("$(time_plain_ms "$wine_run" "$exe" --version)"); done
stats "wine: --version (warm)" "${times[@]}"
printf '%-34s %8d\n' "wine: --version (cold, once)" "$cold"
times=()
for ((i = 0; i < rounds; ++i)); do times+=("$(time_plain_ms /usr/lib/wine/wine64 cmd /c exit)"); done
stats "wine: cmd /c exit (warm)" "${times[@]}"
times=()
for ((i = 0; i < rounds; ++i)); do times+=("$(time_plain_ms "$native" --version)"); done
stats "native: --version" "${times[@]}"

for mode in sweep sequential; do
  mode_args=()
  [[ $mode == sequential ]] && mode_args=(--sequential)
  native_times=()
  wine_times=()
  # Alternate the two so that both see the same machine load.
  for ((i = 0; i < rounds; ++i)); do
    native_times+=("$(time_ms "$native" --socket raw "${mode_args[@]}" -t 1000 $items)")
    wine_times+=("$(time_ms "$wine_run" "$exe" --socket raw "${mode_args[@]}" -t 1000 $items)")
  done
  stats "native: $mode, raw" "${native_times[@]}"
  stats "wine:   $mode, raw" "${wine_times[@]}"
  times=()
  for ((i = 0; i < rounds; ++i)); do
    times+=("$(time_ms "$wine_run" "$exe" --socket dgram "${mode_args[@]}" -t 1000 $items)")
  done
  stats "wine:   $mode, ICMP helper API" "${times[@]}"
done

echo
echo "ratio wine / native (mean; min in brackets):"
warm=${mean_of["wine: --version (warm)"]}
for mode in sweep sequential; do
  n=${mean_of["native: $mode, raw"]}
  w=${mean_of["wine:   $mode, raw"]}
  printf '  %-16s %6s  [%s]   without the start-up (wine mean - warm --version): %s\n' \
    "$mode, raw" "$(ratio "$w" "$n")" \
    "$(ratio "${min_of["wine:   $mode, raw"]}" "${min_of["native: $mode, raw"]}")" \
    "$(ratio $((w - warm)) "$n")"
done
