#!/usr/bin/env bash
# Starts Batch Ping's window from the given binary. Raw ICMP sockets need
# the cap_net_raw capability: run as root, this grants it to the binary and
# starts the window as the user who called sudo (never the window as root
# when there is such a user); run as a user, it says how to grant it.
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

if [[ $(id -u) -eq 0 ]]; then
  if ! setcap cap_net_raw+ep "$bin"; then
    echo "Could not grant cap_net_raw to $bin; pings will fail with \"Cannot allocate socket.\"" >&2
  fi
  if [[ -n ${SUDO_USER:-} && $SUDO_USER != root ]]; then
    exec runuser -u "$SUDO_USER" -- "$bin" "$@"
  fi
  exec "$bin" "$@"
fi

if ! getcap "$bin" 2>/dev/null | grep -q cap_net_raw; then
  echo "The window cannot ping without the raw-socket right; grant it with:" >&2
  echo "  sudo setcap cap_net_raw+ep $bin" >&2
fi
exec "$bin" "$@"
