#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine and exits with its
# exit code:
#
#   scripts/wine-run.sh build-windows/bin/batchping-cli.exe 127.0.0.1+3
#   scripts/wine-run.sh --prepare   # only make sure the prefix exists
#   scripts/wine-run.sh --stop      # end the prefix's wineserver and programs
#
# The Wine prefix is $WINEPREFIX when set, otherwise "wineprefix" in the build
# tree: the nearest directory holding CMakeCache.txt above the program (above
# the current directory for --prepare and --stop). A missing prefix is made
# first (wineboot, about ten seconds), under a lock, so programs started at
# the same time wait for one prefix instead of racing to make it.
# WINEDEBUG defaults to -all. WINE and WINESERVER name other Wine binaries.
set -euo pipefail

WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver64}
export WINEDEBUG=${WINEDEBUG:--all}

die() {
  echo "wine-run.sh: $*" >&2
  exit 125
}

# The nearest directory at or above $1 holding CMakeCache.txt, or nothing.
build_tree_above() {
  local dir
  dir=$(cd "$1" 2>/dev/null && pwd -P) || return 0
  while [[ $dir != / ]]; do
    if [[ -f $dir/CMakeCache.txt ]]; then
      echo "$dir"
      return 0
    fi
    dir=$(dirname "$dir")
  done
}

mode=run
case ${1:-} in
  --prepare) mode=prepare ;;
  --stop) mode=stop ;;
  -h | --help)
    sed -n '2,14s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  "" | -*) die "usage: wine-run.sh PROGRAM.exe [ARGUMENTS...] | --prepare | --stop" ;;
esac
[[ -x $WINE ]] || die "no Wine at $WINE (Debian package wine64)"

if [[ -z ${WINEPREFIX:-} ]]; then
  if [[ $mode == run ]]; then
    tree=$(build_tree_above "$(dirname "$1")")
  else
    tree=$(build_tree_above .)
  fi
  [[ -n $tree ]] || die "no build tree (CMakeCache.txt) above ${1:-.}; set WINEPREFIX"
  WINEPREFIX=$tree/wineprefix
fi
export WINEPREFIX

if [[ $mode == stop ]]; then
  # -k ends the server and every program of the prefix; -w waits until the
  # server is gone. Nothing running is fine.
  "$WINESERVER" -k 2>/dev/null || true
  timeout 20 "$WINESERVER" -w 2>/dev/null || true
  exit 0
fi

# Make the prefix in a scratch directory and move it into place when it is
# complete, so a prefix at its path is always whole, even after an
# interrupted first start.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  [[ ! -e $WINEPREFIX ]] || die "$WINEPREFIX exists but is no Wine prefix"
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock -w 600 9 || die "timed out waiting for $WINEPREFIX.lock"
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    rm -rf "$WINEPREFIX".new.*
    scratch=$WINEPREFIX.new.$$
    log=$scratch.log
    # No Mono or Gecko: the programs are console programs.
    if ! WINEPREFIX=$scratch WINEDLLOVERRIDES="mscoree,mshtml=" \
      "$WINE" wineboot -i </dev/null >"$log" 2>&1 9>&-; then
      cat "$log" >&2
      die "wineboot failed for $scratch"
    fi
    # The window's Tahoma (Debian's fonts-wine) draws Chinese through
    # the system's font linking, as on a Chinese Windows: here with the
    # host's WenQuanYi Micro Hei (fonts-wqy-microhei).
    WINEPREFIX=$scratch "$WINE" reg add \
      'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v Tahoma /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f \
      </dev/null >>"$log" 2>&1 9>&- || die "font link not set in $scratch"
    # The server writes the registry when it ends; wait for that.
    WINEPREFIX=$scratch timeout 60 "$WINESERVER" -w 9>&- || true
    [[ -f $scratch/system.reg ]] || die "wineboot made no registry in $scratch"
    mv "$scratch" "$WINEPREFIX"
    rm -f "$log"
  fi
  exec 9>&-
fi

[[ $mode == prepare ]] && exit 0
exec "$WINE" "$@"
