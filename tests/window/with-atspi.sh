#!/usr/bin/env bash
# Runs a command with an accessibility stack of its own, as a desktop
# session has it: a private session bus, the AT-SPI bus launcher on it
# (which starts the accessibility bus, and the registry on demand), and Qt's
# accessibility bridge switched on. Needs an X display (run it under
# xvfb-run): the launcher also publishes the bus on the root window.
#
#   with-atspi.sh COMMAND [ARG...]
#
# Everything started here is ended by its process id when COMMAND ends; its
# status is returned (127 when the stack does not come up).
set -uo pipefail

launcher=/usr/libexec/at-spi-bus-launcher
[[ -x $launcher ]] || launcher=/usr/lib/at-spi2-core/at-spi-bus-launcher
if [[ ! -x $launcher || -z ${DISPLAY:-} ]]; then
  echo "with-atspi.sh: needs at-spi2-core and an X display" >&2
  exit 127
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# The session bus prints its address on a pipe once it listens.
mkfifo "$work/address"
dbus-daemon --config-file=/usr/share/dbus-1/session.conf --nofork --print-address=3 \
  3>"$work/address" 2>"$work/bus.log" &
pids+=($!)
read -r -t 10 address <"$work/address" || {
  echo "with-atspi.sh: the session bus did not start" >&2
  cat "$work/bus.log" >&2
  exit 127
}
export DBUS_SESSION_BUS_ADDRESS=$address
# The launcher's own bus and the registry keep their files here.
export XDG_RUNTIME_DIR=$work

"$launcher" --launch-immediately 2>"$work/launcher.log" &
pids+=($!)
# Up once the launcher answers with the accessibility bus's address (each
# try is bounded, and so is their number).
for ((i = 0; i < 100; ++i)); do
  if a11y=$(dbus-send --session --reply-timeout=1000 --print-reply=literal \
    --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null) &&
    [[ $a11y == *unix:* ]]; then
    break
  fi
  a11y=
  sleep 0.1
done
if [[ -z $a11y ]]; then
  echo "with-atspi.sh: the accessibility bus did not come up" >&2
  cat "$work/launcher.log" >&2
  exit 127
fi

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
"$@"
