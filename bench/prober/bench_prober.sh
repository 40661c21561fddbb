#!/usr/bin/env bash
# batchping-prober beside Debian's prometheus-smokeping-prober (0.6.1, in its
# default UDP mode: ICMP datagram sockets, as ours takes them too), the same
# targets, interval (1 s) and buckets, in a sandbox whose neighbour answers
# 198.18.0.0/15, with a real Prometheus scraping both every 5 s. For each
# number of targets: CPU share of a core and peak memory over SECONDS, one
# scrape's time and size (gzip, as Prometheus asks, and plain), and what
# Prometheus recorded of its scrapes. Then the loss each reports when the
# neighbour drops 5 % of the requests at random (nftables), over LOSS_TARGETS
# targets for SECONDS (at least 10,000 probes).
#
#   sudo bench/prober/bench_prober.sh [BUILD_DIR] [TARGETS...]   (default: build 1000 10000)
#
# Needs root, /work/shared/tools/sandbox (or SANDBOX=...), and the peers:
#   apt-get install prometheus prometheus-smokeping-prober nftables curl
set -euo pipefail

SECONDS_RUN=${SECONDS_RUN:-60}
LOSS_TARGETS=${LOSS_TARGETS:-200}
SANDBOX=${SANDBOX:-/work/shared/tools/sandbox}
OURS_EXTRA=${OURS_EXTRA:-}   # more flags for ours, e.g. --socket=raw

if [[ ${1:-} == --inside ]]; then
  shift
  build=$1 count=$2 mode=$3
  work=$(mktemp -d /tmp/bench-prober-XXXXXX)
  trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
  sysctl -qw net.ipv4.ping_group_range="0 2147483647"
  # The targets: 198.18.0.1 on, no .0 or .255.
  {
    echo "targets:"
    echo "- interval: 1s"
    echo "  hosts:"
    n=0 i=0
    while ((n < count)); do
      i=$((i + 1))
      ((i % 256 == 0 || i % 256 == 255)) && continue
      echo "  - 198.$((18 + (i >> 16))).$(((i >> 8) & 255)).$((i & 255))"
      n=$((n + 1))
    done
  } >"$work/targets.yml"
  "$build/bin/batchping-prober" --config.file="$work/targets.yml" \
    --web.listen-address=127.0.0.1:9374 $OURS_EXTRA 2>"$work/ours.log" &
  ours=$!
  prometheus-smokeping-prober --config.file="$work/targets.yml" \
    --web.listen-address=127.0.0.1:9375 --log.level=warn 2>"$work/theirs.log" &
  theirs=$!
  cat >"$work/prometheus.yml" <<YAML
global: {scrape_interval: 5s, scrape_timeout: 5s}
scrape_configs:
  - job_name: ours
    static_configs: [{targets: ['127.0.0.1:9374']}]
  - job_name: theirs
    static_configs: [{targets: ['127.0.0.1:9375']}]
YAML
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address=127.0.0.1:9090 --log.level=error 2>"$work/prometheus.log" &
  # Both serving before the measured span starts (at most 120 s).
  for _ in $(seq 120); do
    curl -sf --max-time 120 -o /dev/null 127.0.0.1:9374/metrics &&
      curl -sf --max-time 120 -o /dev/null 127.0.0.1:9375/metrics && break
    sleep 1
  done
  sleep 5
  ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
  o0=$(ticks $ours) t0=$(ticks $theirs) start=$(date +%s.%N)
  sleep "$SECONDS_RUN"
  o1=$(ticks $ours) t1=$(ticks $theirs) end=$(date +%s.%N)
  hz=$(getconf CLK_TCK)
  cpu() { awk -v a="$1" -v b="$2" -v s="$start" -v e="$end" -v hz="$hz" 'BEGIN {printf "%.1f", 100 * (b - a) / hz / (e - s)}'; }
  peak() { awk '/VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
  # One scrape (at most 120 s): gzip as Prometheus asks, or plain.
  scrape() {
    local header=()
    [[ $2 == yes ]] && header=(-H 'Accept-Encoding: gzip')
    curl -s -o /dev/null "${header[@]}" -w '%{time_total} %{size_download}' --max-time 120 \
      127.0.0.1:$1/metrics | awk '{printf "%.0f ms %.2f MB", $1 * 1000, $2 / 1e6}' || true
  }
  # The loss each prober counted over everything so far.
  loss() {
    curl -s 127.0.0.1:$1/metrics | awk '
      /^smokeping_requests_total\{/ {r += $NF}
      /^smokeping_response_duration_seconds_count\{/ {c += $NF}
      END {printf "%.2f %% of %d", 100 * (1 - c / r), r}'
  }
  promq() {
    curl -s --data-urlencode "query=$1" 127.0.0.1:9090/api/v1/query |
      sed -n 's/.*"value":\[[^,]*,"\([^"]*\)".*/\1/p'
  }
  if [[ $mode == loss ]]; then
    echo "loss (5 % dropped): ours $(loss 9374), theirs $(loss 9375)"
  else
    oc=$(cpu "$o0" "$o1") tc=$(cpu "$t0" "$t1") om=$(peak $ours) tm=$(peak $theirs)
    echo "targets $count: cpu ours $oc % theirs $tc % (ratio $(awk -v a="$oc" -v b="$tc" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}'))," \
      "peak ours $om MiB theirs $tm MiB (ratio $(awk -v a="$om" -v b="$tm" 'BEGIN {printf "%.3f", a / b}'))"
    echo "  scrape gzip: ours $(scrape 9374 yes), theirs $(scrape 9375 yes)"
    echo "  scrape plain: ours $(scrape 9374 no)"
    for job in ours theirs; do
      echo "  prometheus, $job: up $(promq "min_over_time(up{job=\"$job\"}[1m])")," \
        "longest scrape $(promq "max_over_time(scrape_duration_seconds{job=\"$job\"}[1m])") s," \
        "samples $(promq "scrape_samples_scraped{job=\"$job\"}")"
    done
    echo "  loss seen (no loss made): ours $(loss 9374), theirs $(loss 9375)"
  fi
  exit 0
fi

build=$(realpath "${1:-build}")
shift || true
counts=("$@")
((${#counts[@]})) || counts=(1000 10000)
self=$(realpath "$0")
for count in "${counts[@]}"; do
  "$SANDBOX" --answer 198.18.0.0/15 -- "$self" --inside "$build" "$count" run
done
"$SANDBOX" --answer 198.18.0.0/15 --loss 5 -- "$self" --inside "$build" "$LOSS_TARGETS" loss
