#!/usr/bin/env bash
# The window's two faces beside each other and beside batchping-cli.exe, on
# the same lists, in the same run: batchping.exe (Win32) under Wine and the
# Linux Qt window, both on one Xvfb. Rounds alternate the programs, so that
# each sees the same load; the figures are medians and the ratios are
# taken between medians of this run.
#
#   sandbox --silent 198.18.0.0/16 -- bench/windows/window_faces_bench.sh [ROUNDS] [ROUNDS-16]
#
# - start to first paint: batchping.exe from CreateProcess to the form
#   shown, painted and idle (win32_window_bench.exe, itself under Wine); the
#   Qt form from the spawn to its window exposed (window_bench --child form,
#   on the X server); and for each a bare window of the form's size in a
#   program of its own (win32_window_bench.exe bare; window_bench --child
#   bare), what any window's start costs on that system;
# - the silent /24 (198.18.0.0/24) in the fast mode at the form's 1000 ms:
#   each window from the click on 开始 to the commands back; batchping-cli.exe
#   and batchping-cli from their start to their exit;
# - the silent /16, 65,534 entries pasted and pinged in the fast mode
#   (ROUNDS-16 rounds, default 1: 66 s each at the form's rate): the time and
#   each program's peak resident memory (the Win32 window's peak working
#   set, which Wine takes from the kernel's VmHWM; the Qt window's and the
#   CLI's ru_maxrss);
# - the size of each program.
#
# Needs root (raw sockets, as an Administrator's batchping.exe), Xvfb, Wine,
# the Linux build in build/ (window_bench, batchping-cli) and the Windows
# build in build-windows/ (batchping.exe, batchping-cli.exe and
# win32_window_bench.exe). The Wine
# prefix is build-windows/wineprefix-bench: its server must start inside the
# sandbox, where it makes the sockets.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-5}
rounds16=${2:-1}
linux=$root/build/bin
windows=$root/build-windows/bin
wine_run=$root/scripts/wine-run.sh
readonly silent24=198.18.0.0/24 silent16=198.18.0.0/16

[[ $rounds =~ ^[1-9]$ && $rounds16 =~ ^[0-5]$ ]] || { echo "ROUNDS: 1..9, ROUNDS-16: 0..5" >&2; exit 2; }
for file in "$linux/window_bench" "$linux/batchping-cli" "$linux/batchping" "$windows/batchping.exe" \
  "$windows/batchping-cli.exe" "$windows/win32_window_bench.exe"; do
  [[ -f $file ]] || { echo "missing $file (build it first)" >&2; exit 2; }
done
[[ $(id -u) == 0 ]] || { echo "needs root (raw sockets)" >&2; exit 2; }
export WINEPREFIX=$root/build-windows/wineprefix-bench
# shellcheck source=scripts/wine-display.sh
source "$root/scripts/wine-display.sh"
wine_display_start "--silent $silent16"
export QT_QPA_PLATFORM=xcb

win() { echo "Z:${1//\//\\}"; }
now_ns() { date +%s%N; }
ms_since() { echo $((($(now_ns) - $1) / 1000000)); }

# first_line_ms COMMAND...: milliseconds from its start to its first line.
first_line_ms() {
  local start line ms
  start=$(now_ns)
  exec 6< <(timeout 120 "$@" 2>/dev/null)
  read -r line <&6 || { echo "no line from: $*" >&2; return 1; }
  ms=$(ms_since "$start")
  cat <&6 >/dev/null
  exec 6<&-
  echo "$ms"
}

# peak COMMAND...: its output's first line, then its peak resident KiB.
peak() {
  local out
  out=$(timeout 900 /usr/bin/time -f 'peak %M' -o "$scratch/time" "$@" 2>/dev/null | head -n1) ||
    { echo "failed: $*" >&2; return 1; }
  echo "$out $(awk '/^peak/ { print $2 }' "$scratch/time")"
}

# cli_ms LINES COMMAND...: wall time of a CLI run that must print LINES lines.
cli_ms() {
  local lines=$1 start out
  shift
  start=$(now_ns)
  out=$(timeout 900 "$@" 2>/dev/null | grep -c .) || true
  local ms
  ms=$(ms_since "$start")
  ((out == lines)) || { echo "$out lines instead of $lines: $*" >&2; return 1; }
  echo "$ms"
}

# plain_ms COMMAND...: wall time of a command whose output is not checked.
plain_ms() {
  local start
  start=$(now_ns)
  timeout 60 "$@" >/dev/null 2>&1 || true
  ms_since "$start"
}

declare -A samples
failed=0
# add NAME VALUE: a sample; an empty one is a failed run, counted and told.
add() {
  if [[ -z $2 ]]; then
    echo "$1: a run failed" >&2
    failed=$((failed + 1))
    return 0
  fi
  samples[$1]+=" $2"
}
median() {
  tr ' ' '\n' <<<"${samples[$1]}" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

exe=$(win "$windows/batchping.exe")
bench_exe=$windows/win32_window_bench.exe

# A first start of each, untimed: the files in the page cache, Wine's
# server and its services up.
"$wine_run" "$bench_exe" "$exe" paint >/dev/null
"$linux/window_bench" --child form >/dev/null

for ((i = 0; i < rounds; ++i)); do
  add "paint win32" "$("$wine_run" "$bench_exe" "$exe" paint || true)"
  add "paint qt" "$(first_line_ms "$linux/window_bench" --child form || true)"
  add "paint win32 bare" "$("$wine_run" "$bench_exe" "$exe" paint-bare || true)"
  add "paint qt bare" "$(first_line_ms "$linux/window_bench" --child bare || true)"
  add "wine start" "$(plain_ms "$wine_run" "$windows/batchping-cli.exe" --version)"
  ms=
  read -r ms _ < <("$wine_run" "$bench_exe" "$exe" fast "$silent24" 254) || true
  add "/24 win32" "$ms"
  add "/24 qt" "$("$linux/window_bench" --child fast "$silent24" 1000 || true)"
  add "/24 cli.exe" "$(cli_ms 254 "$wine_run" "$windows/batchping-cli.exe" -t 1000 "$silent24" || true)"
  add "/24 cli" "$(cli_ms 254 "$linux/batchping-cli" -t 1000 "$silent24" || true)"
done
for ((i = 0; i < rounds16; ++i)); do
  ms= kb=
  read -r ms kb < <("$wine_run" "$bench_exe" "$exe" fast "$silent16" 65534) || true
  add "/16 win32" "$ms"
  add "/16 win32 KiB" "$kb"
  ms= kb=
  read -r ms kb < <(peak "$linux/window_bench" --child fast "$silent16" 1000) || true
  add "/16 qt" "$ms"
  add "/16 qt KiB" "$kb"
  start=$(now_ns)
  kb=$(/usr/bin/time -f '%M' "$wine_run" "$windows/batchping-cli.exe" -t 1000 "$silent16" 2>&1 >/dev/null |
    tail -n1) || true
  add "/16 cli.exe" "$(ms_since "$start")"
  add "/16 cli.exe KiB" "$kb"
done

row() { printf '  %-44s %10s   (%s )\n' "$1" "$(median "$2")" "${samples[$2]}"; }
echo "The window's faces, $rounds rounds (the /16: $rounds16), medians; every sample in brackets"
((failed == 0)) || echo "$failed runs FAILED (see above); their figures are left out"
echo "start to first paint, ms:"
row "batchping.exe under Wine (from CreateProcess)" "paint win32"
row "Qt window on Xvfb (from the spawn)" "paint qt"
row "a bare Win32 window under Wine" "paint win32 bare"
row "a bare Qt window" "paint qt bare"
row "Wine: batchping-cli.exe --version, whole" "wine start"
echo "silent /24, fast mode, 1000 ms time-out, ms:"
row "batchping.exe (click to commands back)" "/24 win32"
row "Qt window (click to commands back)" "/24 qt"
row "batchping-cli.exe under Wine (start to exit)" "/24 cli.exe"
row "batchping-cli (start to exit)" "/24 cli"
if ((rounds16 > 0)); then
  echo "silent /16, 65,534 entries pasted and pinged in the fast mode:"
  row "batchping.exe, ms" "/16 win32"
  row "Qt window, ms" "/16 qt"
  row "batchping-cli.exe, ms" "/16 cli.exe"
  row "batchping.exe, peak KiB" "/16 win32 KiB"
  row "Qt window, peak KiB" "/16 qt KiB"
  row "batchping-cli.exe, peak KiB" "/16 cli.exe KiB"
fi
echo "sizes, bytes:"
printf '  %-44s %10s\n' "batchping.exe (static)" "$(stat -c %s "$windows/batchping.exe")" \
  "batchping-cli.exe" "$(stat -c %s "$windows/batchping-cli.exe")" \
  "batchping (Linux, Qt's shared libraries beside)" "$(stat -c %s "$linux/batchping")"
echo "ratios:"
printf '  %-44s %10s\n' \
  "first paint, batchping.exe / Qt window" "$(ratio "$(median "paint win32")" "$(median "paint qt")")" \
  "first paint, batchping.exe / bare Win32 window" \
  "$(ratio "$(median "paint win32")" "$(median "paint win32 bare")")" \
  "first paint, Qt window / bare Qt window" "$(ratio "$(median "paint qt")" "$(median "paint qt bare")")" \
  "/24, batchping.exe / batchping-cli.exe" "$(ratio "$(median "/24 win32")" "$(median "/24 cli.exe")")" \
  "/24, batchping.exe / Qt window" "$(ratio "$(median "/24 win32")" "$(median "/24 qt")")"
if ((rounds16 > 0)); then
  printf '  %-44s %10s\n' \
    "/16 peak memory, batchping.exe / Qt window" \
    "$(ratio "$(median "/16 win32 KiB")" "$(median "/16 qt KiB")")" \
    "/16 time, batchping.exe / Qt window" "$(ratio "$(median "/16 win32")" "$(median "/16 qt")")"
fi
