# Sourced by the scripts that drive batchping.exe on a display of their own
# inside the sandbox (bench/windows/window_faces_bench.sh,
# scripts/screenshots.sh):
#
#   wine_display_start "SANDBOX OPTIONS"
#
# refuses to run where a default route could take packets out (the message
# names the sandbox's options), makes $scratch, starts Xvfb (DISPLAY) and
# the server of $WINEPREFIX here, so that it makes its sockets in this
# namespace. All of it is ended and removed when the script exits. Needs
# $wine_run (scripts/wine-run.sh) and WINEPREFIX.

wine_display_start() {
  if ip route show default | grep -q .; then
    echo "run it inside /work/shared/tools/sandbox $1" >&2
    exit 2
  fi
  scratch=$(mktemp -d)
  xvfb_pid=
  export WINEDEBUG=-all
  trap wine_display_cleanup EXIT
  exec 5< <(Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x1024x24 2>/dev/null)
  xvfb_pid=$!
  local display
  read -r -t 60 display <&5 || { echo "Xvfb does not start" >&2; exit 1; }
  export DISPLAY=:$display
  "$wine_run" --stop >/dev/null 2>&1 || true
  "$wine_run" --prepare
}

wine_display_cleanup() {
  "$wine_run" --stop >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
