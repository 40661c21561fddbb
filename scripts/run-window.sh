#!/usr/bin/env bash
# Starts Batch Ping's window from the given binary, and says in one line
# which way it will ping. ICMP datagram sockets need no rights when one of
# the user's groups lies in net.ipv4.ping_group_range; otherwise the window
# pings over raw sockets, which need the cap_net_raw capability. Run as
# root, this grants the capability to the binary only when the user could
# not ping without it, and starts the window as the user who called sudo
# (never the window as root when there is such a user); run as a user, it
# says how to grant it.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 BINARY [ARGS...]" >&2
  exit 2
fi
bin=$1
shift
cli="$(dirname "$bin")/batchping-cli"

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are not set); use the headless front end $cli instead." >&2
  exit 2
fi

# The capability tools live in /sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin

# The user the window runs as.
user=$(id -un)
if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} && $SUDO_USER != root ]]; then
  user=$SUDO_USER
fi

# The groups allowed ICMP datagram sockets: low..high ("1 0": none).
if ! { read -r low high </proc/sys/net/ipv4/ping_group_range; } 2>/dev/null; then
  low=1 high=0
fi
range="net.ipv4.ping_group_range ($low $high)"

# Whether one of the user's groups may open ICMP datagram sockets.
datagram_allowed() {
  local group
  for group in $(id -G "$user"); do
    if ((group >= low && group <= high)); then return 0; fi
  done
  return 1
}

has_raw_right() { getcap "$bin" 2>/dev/null | grep -q cap_net_raw; }

say() { echo "Batch Ping: $*"; }

if [[ $(id -u "$user") -eq 0 ]]; then
  say "pinging over raw sockets (running as root)"
elif has_raw_right; then
  say "pinging over raw sockets (cap_net_raw granted)"
elif datagram_allowed; then
  say "pinging with ICMP datagram sockets (no rights needed)"
elif [[ $(id -u) -eq 0 ]]; then
  if setcap cap_net_raw+ep "$bin"; then
    say "pinging over raw sockets (cap_net_raw granted)"
  else
    echo "Batch Ping cannot ping: no group of $user in $range and cap_net_raw could not be granted to $bin; pings will fail with \"Cannot allocate socket.\"" >&2
  fi
else
  echo "Batch Ping cannot ping: no group of $user in $range and no cap_net_raw; grant it with: sudo setcap cap_net_raw+ep $bin" >&2
fi

if [[ $user != "$(id -un)" ]]; then
  exec runuser -u "$user" -- "$bin" "$@"
fi
exec "$bin" "$@"
