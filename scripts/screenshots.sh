#!/usr/bin/env bash
# Remakes the pictures of the window's two faces side by side in docs/:
# window-faces-100.png and window-faces-150.png, batchping.exe under Wine
# (left) and the Linux Qt window (right), each after a run in order over
# the same four addresses, at 100 % and 150 % scale (Wine's LogPixels 96
# and 144; Qt's QT_SCALE_FACTOR 1 and 1.5). Inside the sandbox, as root:
#
#   sandbox --answer 198.18.0.0/24 --silent 198.19.0.0/24 -- scripts/screenshots.sh
#
# Needs the Linux build in build/ (window_shot) and the Windows build in
# build-windows/ (batchping.exe and win32_window_bench.exe), Xvfb and Wine. The Wine prefix is
# build-windows/wineprefix-shot (made on first use).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
linux=$root/build/bin
windows=$root/build-windows/bin
wine_run=$root/scripts/wine-run.sh
readonly items=$'127.0.0.1\n127.0.0.2\n198.18.0.1\n198.19.0.1' count=4

for file in "$linux/window_shot" "$windows/batchping.exe" "$windows/win32_window_bench.exe"; do
  [[ -f $file ]] || { echo "missing $file (build it first)" >&2; exit 2; }
done
export WINEPREFIX=$root/build-windows/wineprefix-shot
# shellcheck source=scripts/wine-display.sh
source "$root/scripts/wine-display.sh"
wine_display_start "--answer 198.18.0.0/24 --silent 198.19.0.0/24"

win() { echo "Z:${1//\//\\}"; }

for scale in 100 150; do
  dpi=$((96 * scale / 100))
  # Wine reads the scale when its server starts.
  for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
    "$wine_run" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  done
  "$wine_run" --stop
  "$wine_run" "$windows/win32_window_bench.exe" "$(win "$windows/batchping.exe")" shot "$items" \
    "$count" "$(win "$scratch/win32.bmp")"
  QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$(awk -v s="$scale" 'BEGIN { print s / 100 }') \
    "$linux/window_shot" form "$scratch/qt.png" "$items"
  QT_QPA_PLATFORM=offscreen "$linux/window_shot" join "$root/docs/window-faces-$scale.png" \
    "$scratch/win32.bmp" "$scratch/qt.png"
  echo "docs/window-faces-$scale.png: $(stat -c %s "$root/docs/window-faces-$scale.png") bytes"
done
