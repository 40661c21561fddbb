#!/usr/bin/env bash
# The cross-built batchping-cli.exe under Wine, end to end:
#
#   wine_cli_test.sh loopback BATCHPING-CLI.EXE   pings 127.0.0.1+3 over raw
#                                                 sockets and the ICMP helper API
#   wine_cli_test.sh timeout BATCHPING-CLI.EXE    a silent host in a network
#                                                 namespace is reported timed out
#   wine_cli_test.sh peer BATCHPING-CLI.EXE       the scripted peer (built here
#                                                 with g++) answers true, forged
#                                                 and foreign echo replies and
#                                                 errors: only true ones count
#
# Wine runs with $WINEPREFIX (the build tree's prefix). The time-out case
# runs Wine inside a client namespace joined to a peer namespace by a veth
# pair, with a prefix of its own ($WINEPREFIX-netns), so that the wineserver,
# which makes the sockets, starts inside the namespace too. It exits 77
# (skipped) only when the namespaces cannot be made, and fails instead when
# CI is "true". Needs root, as the raw socket cases do.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../scripts/wine-run.sh
mode=${1:-}
exe=${2:-}
[[ -f $exe ]] || {
  echo "usage: wine_cli_test.sh loopback|timeout|peer BATCHPING-CLI.EXE" >&2
  exit 2
}
: "${WINEPREFIX:?the Wine prefix to use}"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# English texts (the C locale's), but for the one case that asks for Chinese.
export LC_ALL=C
readonly kSuccess=' is alive ('
readonly kTimedOut=' is unreachable'

# Runs the program under Wine (bounded in time): sets out, err and rc. Its
# standard streams are binary: lines end in LF, as on Linux.
run_cli() {
  local err_file
  err_file=$(mktemp)
  out=$(timeout 120 "$wine_run" "$exe" "$@" 2>"$err_file")
  rc=$?
  err=$(cat "$err_file")
  rm -f "$err_file"
}

# True when $1 is a success line of address $2 with its round trip in
# milliseconds.
is_success_line() {
  local line=$1 host=$2
  [[ $line == "$host$kSuccess"* ]] || return 1
  local ms=${line#"$host$kSuccess"}
  [[ $ms =~ ^[0-9]+(\.[0-9]+)?\ ms\)$ ]]
}

# expect_lines LABEL LINE-PATTERN...: each line of $out in turn is the
# success line of the address given ("ok:ADDRESS") or exactly the text
# given ("=TEXT"), and there are no more lines.
expect_lines() {
  local label=$1
  shift
  local -a lines=()
  [[ -n $out ]] && mapfile -t lines <<<"$out"
  if ((${#lines[@]} != $#)); then
    fail "$label: ${#lines[@]} lines instead of $#:"$'\n'"$out"$'\n'"stderr: $err"
    return
  fi
  local i=0 want
  for want in "$@"; do
    local line=${lines[i]}
    case $want in
      ok:*) is_success_line "$line" "${want#ok:}" ||
        fail "$label: line $((i + 1)) is no success line of ${want#ok:}: '$line'" ;;
      =*) [[ $line == "${want#=}" ]] ||
        fail "$label: line $((i + 1)) is '$line' instead of '${want#=}'" ;;
    esac
    i=$((i + 1))
  done
}

expect_rc() {
  [[ $rc == "$2" ]] || fail "$1: exit code $rc instead of $2 (stderr: $err)"
}

loopback() {
  local kind
  for kind in raw dgram; do
    # Both modes: the sweep (default) and the window's sequential run.
    local sequential
    for sequential in "" --sequential; do
      local label="--socket $kind ${sequential:-(sweep)} 127.0.0.1+3"
      run_cli --socket "$kind" $sequential -t 1000 127.0.0.1+3
      expect_rc "$label" 0
      expect_lines "$label" ok:127.0.0.1 ok:127.0.0.2 ok:127.0.0.3 ok:127.0.0.4
    done
  done

  # IPv6 beside IPv4, over both kinds: each address has its line, in list
  # order. Wine (8.0) refuses raw ICMPv6 sockets (10043) and does not
  # implement Icmp6SendEcho2 (10045): there each IPv6 address gets an error
  # line and a message of its own, exit 1 (not answered); Windows pings it.
  for kind in raw dgram; do
    run_cli --socket "$kind" -t 1000 ::1 127.0.0.1 ::1
    local label="--socket $kind ::1 127.0.0.1 ::1" v6lines
    local -a lines=()
    [[ -n $out ]] && mapfile -t lines <<<"$out"
    if ((${#lines[@]} != 3)); then
      fail "$label: ${#lines[@]} lines instead of 3: $out (stderr: $err)"
      continue
    fi
    is_success_line "${lines[1]}" 127.0.0.1 || fail "$label: line 2 is '${lines[1]}'"
    v6lines="${lines[0]}|${lines[2]}"
    if [[ $v6lines == "::1 error: "*"|::1 error: "* ]]; then
      expect_rc "$label" 1
      [[ $(grep -c '^batchping-cli: ::1: ..*' <<<"$err") == 2 ]] ||
        fail "$label: no reason for each IPv6 address: $err"
    elif is_success_line "${lines[0]}" ::1 && is_success_line "${lines[2]}" ::1; then
      expect_rc "$label" 0
    else
      fail "$label: the IPv6 lines are '$v6lines'"
    fi
  done

  # A Chinese UI language takes the catalogue built into the program: the
  # window's lines. (Wine takes its UI language from the locale, which must
  # be installed: compiled here beside the prefix.)
  if "$here/../support/make-zh-locale.sh" "$WINEPREFIX-locale"; then
    out=$(LOCPATH=$WINEPREFIX-locale LC_ALL=zh_CN.UTF-8 timeout 120 "$wine_run" "$exe" \
      --summary 127.0.0.1 2>"$WINEPREFIX.err")
    rc=$?
    err=$(cat "$WINEPREFIX.err")
    rm -f "$WINEPREFIX.err"
    expect_rc "Chinese UI language" 0
    [[ $out =~ ^127\.0\.0\.1\ \ 成功\ \ 耗时\(毫秒\)：[0-9]+$ ]] ||
      fail "Chinese UI language: the line is '$out'"
    [[ $err == "batchping-cli: 1 个地址："* ]] || fail "Chinese UI language: stderr is '$err'"
  else
    fail "cannot compile the zh_CN.UTF-8 locale (package locales)"
  fi

  # --verbose names the kind actually opened.
  run_cli --socket raw --verbose 127.0.0.1
  expect_rc "--socket raw --verbose" 0
  [[ $err == *"raw ICMP socket"* ]] || fail "--socket raw --verbose says: $err"
  run_cli --socket dgram --verbose 127.0.0.1
  expect_rc "--socket dgram --verbose" 0
  [[ $err != *"raw ICMP socket"* && -n $err ]] || fail "--socket dgram --verbose says: $err"

  # A negative time-out is bad usage: one line and the hint, nothing sent.
  run_cli --sequential -t -1 127.0.0.1+1
  expect_rc "--sequential -t -1" 3
  expect_lines "--sequential -t -1"
  [[ $err == *$'\n'"Try 'batchping-cli --help'." ]] || fail "-t -1 says: $err"

  # A zero time-out counts only answers already there: which ones are is a
  # matter of timing, but each line is its address's success or time-out,
  # in order, and the exit code says whether all were successes.
  for kind in raw dgram; do
    run_cli --socket "$kind" --sequential -t 0 127.0.0.1+2
    local label="--socket $kind --sequential -t 0" host successes=0 i=0
    local -a lines=()
    mapfile -t lines <<<"$out"
    if ((${#lines[@]} != 3)); then
      fail "$label: ${#lines[@]} lines instead of 3: $out"
      continue
    fi
    for host in 127.0.0.1 127.0.0.2 127.0.0.3; do
      if is_success_line "${lines[i]}" "$host"; then
        successes=$((successes + 1))
      elif [[ ${lines[i]} != "$host$kTimedOut" ]]; then
        fail "$label: line $((i + 1)) is neither success nor time-out of $host: '${lines[i]}'"
      fi
      i=$((i + 1))
    done
    expect_rc "$label ($successes successes)" $((successes == 3 ? 0 : 1))
  done

  # An invalid item and nothing else: nothing is sent, exit 2.
  run_cli 127.0.0.256
  expect_rc "127.0.0.256" 2
  [[ -z $out ]] || fail "127.0.0.256 printed: $out"

  # Results that cannot be written end the run: exit 4 and why.
  timeout 120 "$wine_run" "$exe" 127.0.0.1+3 >/dev/full 2>"$WINEPREFIX.err"
  rc=$?
  err=$(cat "$WINEPREFIX.err")
  rm -f "$WINEPREFIX.err"
  expect_rc ">/dev/full" 4
  [[ $err == "batchping-cli: cannot write the results: No space left on device"* ]] ||
    fail ">/dev/full says: $err"

  # Wine turns SIGINT into the console's Ctrl+C: the sweep stops sending,
  # delivers what it sent, in order, and exits 130. Wine's ICMP helper opens
  # an unfiltered raw socket per pending request, and each gets a copy of
  # every echo request and reply on the host: at a high rate a listener that
  # lags on a loaded machine overflows its socket's receive buffer, the
  # kernel drops its reply there and the helper reports a time-out. So the
  # helper's sweep runs at a rate whose copies a socket can hold for a
  # second or more, and both kinds wait long enough for a starved process.
  stop_case raw 2000
  stop_case dgram 100
}

# stop_case KIND RATE
stop_case() {
  local label="Ctrl+C during a --socket $1 sweep of 127.0.0.0/16 at $2/s"
  local out_file
  out_file=$(mktemp)
  "$wine_run" "$exe" --socket "$1" --rate "$2" -t 5000 127.0.0.0/16 >"$out_file" 2>/dev/null &
  local pid=$! tries
  # Polled for the event (100 lines written, the program ended) for at most
  # a minute each: a guard against a hang, not a measure of speed.
  for ((tries = 0; tries < 1200; tries++)); do
    (($(wc -l <"$out_file") >= 100)) && break
    sleep 0.05
  done
  kill -INT "$pid"
  for ((tries = 0; tries < 600; tries++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "$label: still running a minute after the stop"
  fi
  wait "$pid"
  rc=$?
  out=$(cat "$out_file")
  rm -f "$out_file"
  expect_rc "$label" 130
  local -a lines=()
  mapfile -t lines <<<"$out"
  local n=${#lines[@]}
  ((n >= 100 && n < 65536)) || fail "$label: $n lines"
  # The lines are the list's first n addresses (a block leaves out its
  # network address), each answered.
  local i
  for ((i = 0; i < n; i++)); do
    is_success_line "${lines[i]}" "127.0.$(((i + 1) / 256)).$(((i + 1) % 256))" || {
      fail "$label: line $((i + 1)) is '${lines[i]}'"
      break
    }
  done
}

# --- the time-out case -------------------------------------------------------

client_ns=""
peer_ns=""
netns_prefix=$WINEPREFIX-netns

cleanup() {
  if [[ -n $client_ns ]]; then
    WINEPREFIX=$netns_prefix "$wine_run" --stop >/dev/null 2>&1
  fi
  [[ -n $client_ns ]] && ip netns del "$client_ns" 2>/dev/null
  [[ -n $peer_ns ]] && ip netns del "$peer_ns" 2>/dev/null
  exec 8>&- 2>/dev/null
}

# Namespaces named bpwine-<pid>-* whose test process is gone (killed runs).
remove_stale_namespaces() {
  local name pid
  while read -r name _; do
    [[ $name =~ ^bpwine-([0-9]+)- ]] || continue
    pid=${BASH_REMATCH[1]}
    kill -0 "$pid" 2>/dev/null || ip netns del "$name" 2>/dev/null
  done < <(ip netns list 2>/dev/null)
}

# Makes the client and peer namespaces joined by a veth pair (client
# 198.51.100.1, peer 198.51.100.2, whose kernel answers no echo request),
# takes the namespace prefix's lock and ends any wineserver left in it, so
# the next Wine program starts one inside the client namespace. Exits 77
# (skipped) when the namespaces cannot be made; 1 when CI is "true".
enter_namespaces() {
  local why=""
  if [[ $(id -u) != 0 ]]; then
    why="not root"
  elif ! command -v ip >/dev/null; then
    why="no ip(8) (package iproute2)"
  fi
  if [[ -z $why ]]; then
    remove_stale_namespaces
    trap cleanup EXIT
    client_ns=bpwine-$$-client
    peer_ns=bpwine-$$-peer
    local setup
    setup=$({
      ip netns add "$client_ns" &&
        ip netns add "$peer_ns" &&
        ip -n "$client_ns" link set lo up &&
        ip -n "$peer_ns" link set lo up &&
        ip link add bpw-c netns "$client_ns" type veth peer name bpw-p netns "$peer_ns" &&
        ip -n "$client_ns" addr add 198.51.100.1/24 dev bpw-c &&
        ip -n "$peer_ns" addr add 198.51.100.2/24 dev bpw-p &&
        ip -n "$client_ns" link set bpw-c up &&
        ip -n "$peer_ns" link set bpw-p up &&
        ip netns exec "$peer_ns" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
    } 2>&1) || why="cannot make the namespaces: $setup"
  fi
  if [[ -n $why ]]; then
    # In CI a skip would hide a fault: it fails there.
    if [[ ${CI:-} == true ]]; then
      echo "FAIL: $why (CI=true: not skipped, a failure)"
      exit 1
    fi
    echo "SKIP: $why"
    exit 77
  fi

  # One test at a time per prefix; its wineserver must start in our client
  # namespace, so any server left from an earlier run is ended first.
  exec 8>"$netns_prefix.run.lock"
  flock -w 300 8 || {
    echo "FAIL: timed out waiting for $netns_prefix.run.lock"
    exit 1
  }
  WINEPREFIX=$netns_prefix "$wine_run" --stop >/dev/null 2>&1
}

# Runs the program under Wine in the client namespace: sets out, err, rc.
run_cli_in_namespace() {
  out=$(
    WINEPREFIX=$netns_prefix timeout 180 ip netns exec "$client_ns" \
      "$wine_run" "$exe" "$@" 2>"$netns_prefix.err"
  )
  rc=$?
  err=$(cat "$netns_prefix.err" 2>/dev/null)
  rm -f "$netns_prefix.err"
}

timeout_case() {
  enter_namespaces
  # The peer is reachable (its address answers ARP) but silent; the
  # client's own address answers from inside the namespace.
  local kind
  for kind in raw dgram; do
    local sequential
    for sequential in "" --sequential; do
      local label="--socket $kind ${sequential:-(sweep)} in the namespace"
      run_cli_in_namespace --socket "$kind" $sequential -t 500 198.51.100.1 198.51.100.2
      expect_rc "$label" 1
      expect_lines "$label" ok:198.51.100.1 "=198.51.100.2$kTimedOut"
    done
  done
}

# The scripted peer answers the one request to 198.51.100.2 as its script
# says; whatever it sends, only a true answer is a success.
peer_case() {
  local source=$here/../peer/icmp_peer.cpp peer
  peer=$(mktemp -d)/icmp_peer
  g++ -std=c++20 -O1 -o "$peer" "$source" || {
    echo "FAIL: cannot build the scripted peer from $source"
    exit 1
  }
  enter_namespaces

  # script / the line expected over a raw socket / over the ICMP helper
  # ("ok" for a success line). The helper hands over no quote of the
  # request an error names: the system matched it on the identifier and
  # sequence it chose, so an error naming another destination is its word
  # against ours, reported as the error it is, and never a success.
  local -a cases=(
    "reply" ok ok
    "other-data" timeout timeout
    "from-other" timeout timeout
    "wrong-seq" timeout timeout
    "foreign" timeout timeout
    "request-back" timeout timeout
    "unreach-elsewhere" timeout unreachable
    "foreign-unreach" timeout timeout
    "unreach" unreachable unreachable
    "forge:20+reply" ok ok
    "oversize" too-long too-long
    "ttl-exceeded" other other
    "redirect" timeout timeout
    "param-problem" non-echo non-echo
  )
  local kind sequential i
  for kind in raw dgram; do
    for sequential in "" --sequential; do
      for ((i = 0; i < ${#cases[@]}; i += 3)); do
        local script=${cases[i]} want=${cases[i + 1]}
        [[ $kind == dgram ]] && want=${cases[i + 2]}
        local label="--socket $kind ${sequential:-(sweep)} against '$script'"
        local ready
        ready=$(mktemp)
        ip netns exec "$peer_ns" "$peer" "$script" >"$ready" 2>&1 &
        local peer_pid=$!
        local tries
        for ((tries = 0; tries < 1200; tries++)); do
          grep -q '^ready' "$ready" && break
          sleep 0.05
        done
        run_cli_in_namespace --socket "$kind" $sequential -t 1500 198.51.100.2
        kill "$peer_pid" 2>/dev/null
        wait "$peer_pid" 2>/dev/null
        rm -f "$ready"
        case $want in
          ok)
            expect_rc "$label" 0
            expect_lines "$label" ok:198.51.100.2
            ;;
          timeout)
            expect_rc "$label" 1
            expect_lines "$label" "=198.51.100.2$kTimedOut"
            ;;
          unreachable)
            expect_rc "$label" 1
            expect_lines "$label" "=198.51.100.2 is unreachable (destination unreachable)"
            ;;
          too-long | non-echo)
            # An error ends the window's run with its message (exit 4); the
            # sweep shows it as the address's error line (not answered: 1).
            local message="batchping-cli: 198.51.100.2: Message too long"
            [[ $want == non-echo ]] &&
              message="batchping-cli: 198.51.100.2: Non-echo type response received"
            expect_rc "$label" "$([[ -n $sequential ]] && echo 4 || echo 1)"
            [[ $err == *"$message"* ]] || fail "$label: stderr is '$err'"
            if [[ -n $sequential ]]; then
              expect_lines "$label"
            else
              expect_lines "$label" "=198.51.100.2 error: ${message#*198.51.100.2: }"
            fi
            ;;
          other)
            expect_rc "$label" 1
            expect_lines "$label" "=198.51.100.2 is unreachable (time to live exceeded)"
            ;;
        esac
      done
    done
  done
  rm -rf "$(dirname "$peer")"
}

case $mode in
  loopback) loopback ;;
  timeout) timeout_case ;;
  peer) peer_case ;;
  *)
    echo "unknown case '$mode'" >&2
    exit 2
    ;;
esac

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
