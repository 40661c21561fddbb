#!/usr/bin/env bash
# batchping.exe under Wine and Xvfb, driven by window_driver.exe:
#
#   wine_window_test.sh raw|helper BATCHPING.EXE WINDOW_DRIVER.EXE
#
# Makes a client network namespace joined by veth pairs to a peer that
# answers (198.51.100.2) and one that is silent (203.0.113.2 to .5; echo
# ignored), with no route to 192.0.2.1, and runs Xvfb, a Wine prefix of its
# own ($WINEPREFIX-window-KIND, so that its wineserver, which makes the
# sockets, starts in the namespace) and the driver inside it. "raw" keeps
# root's right to raw sockets (an Administrator's); "helper" drops it from
# the whole process tree, so the window pings through the ICMP helper API.
# Needs root; exits 77 (skipped) only where namespaces or Xvfb are missing,
# and fails instead when CI is "true". The capture of the window is left in
# the build tree as window-win32-KIND.bmp.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../scripts/wine-run.sh
kind=${1:-}
exe=${2:-}
driver=${3:-}
[[ ($kind == raw || $kind == helper) && -f $exe && -f $driver ]] || {
  echo "usage: wine_window_test.sh raw|helper BATCHPING.EXE WINDOW_DRIVER.EXE" >&2
  exit 2
}
: "${WINEPREFIX:?the Wine prefix to use}"

skip() {
  if [[ ${CI:-} == true ]]; then
    echo "FAIL (a skip in CI): $*"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

[[ $(id -u) == 0 ]] || skip "needs root (network namespaces)"
command -v ip >/dev/null || skip "no ip (iproute2)"
command -v Xvfb >/dev/null || skip "no Xvfb"

prefix=$WINEPREFIX-window-$kind
tag=$$
client=bpww-c-$tag answer=bpww-a-$tag silent=bpww-s-$tag
scratch=$(mktemp -d)
xvfb_pid=

cleanup() {
  WINEPREFIX=$prefix ip netns exec "$client" "$wine_run" --stop >/dev/null 2>&1
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  for ns in "$client" "$answer" "$silent"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT

ip netns add "$client" && ip netns add "$answer" && ip netns add "$silent" &&
  for ns in "$client" "$answer" "$silent"; do ip -n "$ns" link set lo up || exit 1; done &&
  ip link add bpww-ca netns "$client" type veth peer name bpww-a netns "$answer" &&
  ip link add bpww-cs netns "$client" type veth peer name bpww-s netns "$silent" &&
  ip -n "$client" addr add 198.51.100.1/24 dev bpww-ca &&
  ip -n "$answer" addr add 198.51.100.2/24 dev bpww-a &&
  ip -n "$client" addr add 203.0.113.1/24 dev bpww-cs &&
  for host in 2 3 4 5; do ip -n "$silent" addr add 203.0.113.$host/24 dev bpww-s || exit 1; done &&
  for link in "$client bpww-ca" "$client bpww-cs" "$answer bpww-a" "$silent bpww-s"; do
    ip -n ${link% *} link set ${link#* } up || exit 1
  done &&
  ip netns exec "$silent" sysctl -qw net.ipv4.icmp_echo_ignore_all=1 &&
  ip netns exec "$client" sysctl -qw net.ipv4.ping_group_range="0 2147483647" ||
  skip "network namespaces cannot be made here"

# Xvfb inside the client namespace (X's abstract socket is per namespace);
# it names the display it took.
exec 5< <(ip netns exec "$client" Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>/dev/null)
xvfb_pid=$!
read -r -t 60 display <&5 || skip "Xvfb does not start"

# The raw kind keeps root's rights; the helper kind starts the whole Wine
# tree (wineserver too) without the right to raw sockets.
drop=()
[[ $kind == helper ]] && drop=(setpriv --bounding-set -net_raw --inh-caps -net_raw --)

to_windows() { echo "Z:${1//\//\\}"; }
# One prefix per kind: made (and its wineserver started) in the namespace.
WINEPREFIX=$prefix ip netns exec "$client" "$wine_run" --stop >/dev/null 2>&1
DISPLAY=:$display WINEPREFIX=$prefix timeout 400 ip netns exec "$client" "${drop[@]}" \
  "$wine_run" "$driver" "$(to_windows "$exe")" "$(to_windows "$scratch")"
rc=$?
[[ -f $scratch/window.bmp ]] && cp "$scratch/window.bmp" "$(dirname "$WINEPREFIX")/window-win32-$kind.bmp"
exit $rc
