#!/usr/bin/env bash
# The sweep on sender threads beside the kernel's floor (bench_floor: a bare
# sendmmsg loop, run once and twice side by side), and beside another build
# (OLD, the one before a change) where it should not have got slower. Run
# it as root in the sandbox, which answers 198.18.0.0/16 over a veth and
# leaves loopback silent:
#
#   sandbox --silent-loopback --answer 198.18.0.0/16 -- \
#     bench/sweep/bench_threads.sh build/bin/batchping-cli [OLD] [ROUNDS]
#
# ROUNDS (5) interleaved rounds of every case; medians and ratios of the
# same run. PARTS (default "rate million answer regress memory") picks the
# parts to run. The machine's load is printed: on a shared machine the ratios
# hold, the absolute times do not.
set -euo pipefail
cli=$(realpath "$1")
old=${2:+$(realpath "$2")}
rounds=${3:-5}
floor=$(dirname "$cli")/bench_floor
[[ -x $floor ]] || { echo "no bench_floor beside $cli" >&2; exit 2; }
[[ $rounds =~ ^[1-9]$ ]] || { echo "ROUNDS must be 1..9" >&2; exit 2; }
[[ $(cat /proc/sys/net/ipv4/icmp_echo_ignore_all) == 1 ]] ||
  { echo "run it in 'sandbox --silent-loopback --answer 198.18.0.0/16'" >&2; exit 2; }
silent12=127.16.0.0/12 n12=1048574
parts=" ${PARTS:-rate million answer regress memory} "
part() { [[ $parts == *" $1 "* ]]; }

now() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# Wall milliseconds of a command, its output dropped.
wall() {
  local s e
  s=$(now)
  timeout 120 "$@" >/dev/null 2>&1 || true
  e=$(now)
  ms "$s" "$e"
}
# CPU milliseconds (user + system) of a command, its output dropped: on a
# loaded machine the cost per request holds where the wall time does not.
cpu() {
  { /usr/bin/time -f %U:%S timeout 120 "$@" 2>&1 >/dev/null || true; } |
    tail -1 | awk -F: '{printf "%d", ($1 + $2) * 1000}'
}
# Peak resident memory (KiB) of a command.
peak() { { /usr/bin/time -f %M timeout 300 "$@" 2>&1 >/dev/null || true; } | tail -1; }
# CPU milliseconds (user + system) of a two-second loop, stopped by SIGINT.
loopcpu() {
  { /usr/bin/time -f %U:%S timeout -s INT 2 "$1" --rate 0 "${@:2}" 2>&1 >/dev/null || true; } |
    tail -1 | awk -F: '{printf "%d", ($1 + $2) * 1000}'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"

if part rate; then
echo "== requests per second at --rate 0 over a silent /12 ($n12, -t 0)"
declare -a one two f1 f2 c1 c2 cf co
for ((r = 0; r < rounds; ++r)); do
  one+=("$(wall "$cli" --threads 1 --rate 0 -t 0 "$silent12")")
  two+=("$(wall "$cli" --threads 2 --rate 0 -t 0 "$silent12")")
  f1+=("$(wall "$floor" 127.16.0.1 "$n12")")
  s=$(now)
  "$floor" 127.16.0.1 "$n12" >/dev/null & a=$!
  "$floor" 127.17.0.1 "$n12" >/dev/null & b=$!
  wait "$a" "$b"
  f2+=("$(ms "$s" "$(now)")")
  c1+=("$(cpu "$cli" --threads 1 --rate 0 -t 0 "$silent12")")
  c2+=("$(cpu "$cli" --threads 2 --rate 0 -t 0 "$silent12")")
  cf+=("$(cpu "$floor" 127.16.0.1 "$n12")")
  if [[ -n $old ]]; then co+=("$(cpu "$old" --threads 1 --rate 0 -t 0 "$silent12")"); fi
done
m1=$(median "${one[@]}") m2=$(median "${two[@]}") mf1=$(median "${f1[@]}") mf2=$(median "${f2[@]}")
rate() { echo $(($1 * 1000 / $2)); }
echo "1 thread:            ${one[*]} ms, $(rate $n12 "$m1")/s"
echo "2 threads:           ${two[*]} ms, $(rate $n12 "$m2")/s"
echo "bare sender:         ${f1[*]} ms, $(rate $n12 "$mf1")/s"
echo "2 bare senders:      ${f2[*]} ms, $(rate $((2 * n12)) "$mf2")/s"
echo "2 threads / 1 thread: $(ratio "$m1" "$m2")x; 2 threads / 2 bare senders:" \
  "$(ratio "$((n12 * 1000 / m2))" "$((2 * n12 * 1000 / mf2))")x;" \
  "1 thread / bare sender: $(ratio "$((n12 * 1000 / m1))" "$((n12 * 1000 / mf1))")x"
echo "CPU ms (user + system): 1 thread ${c1[*]}; 2 threads ${c2[*]}; bare sender ${cf[*]};" \
  "1 thread / bare sender: $(ratio "$(median "${c1[@]}")" "$(median "${cf[@]}")")x;" \
  "2 threads / 1 thread: $(ratio "$(median "${c2[@]}")" "$(median "${c1[@]}")")x"
if [[ -n $old ]]; then
  echo "CPU ms, old 1 thread: ${co[*]}; new / old: $(ratio "$(median "${c1[@]}")" "$(median "${co[@]}")")x"
fi
fi

if part million; then
echo "== a million silent addresses at -t 1000 (default threads)"
declare -a mil
for ((r = 0; r < rounds; ++r)); do mil+=("$(wall "$cli" --rate 0 -t 1000 "$silent12")"); done
echo "${mil[*]} ms, median $(median "${mil[@]}") ms"
fi

if part answer; then
echo "== answering /16 over the veth (198.18.0.0/16, --rate 0)"
declare -a a1 a2 af
for ((r = 0; r < rounds; ++r)); do
  a1+=("$(wall "$cli" --threads 1 --rate 0 198.18.0.0/16)")
  a2+=("$(wall "$cli" --threads 2 --rate 0 198.18.0.0/16)")
  if command -v fping >/dev/null; then af+=("$(wall fping -q -c1 -i 0 -g 198.18.0.0/16)"); fi
done
echo "1 thread: ${a1[*]} ms; 2 threads: ${a2[*]} ms;${af:+ fping: ${af[*]} ms;}" \
  "2 threads / 1 thread (time): $(ratio "$(median "${a2[@]}")" "$(median "${a1[@]}")")" \
  "${af:+; 1 thread / fping (time): $(ratio "$(median "${a1[@]}")" "$(median "${af[@]}")")}"
fi

if [[ -n $old ]] && part regress; then
  echo "== no regression beside $old (time new / old)"
  cases=("254 answering|198.18.0.0/24" "65,534 answering|198.18.0.0/16"
    "254 silent -t 1000|127.0.0.0/24" "65,534 silent -t 1000|127.0.0.0/16"
    "-c 5 -p 100, 254 answering|-c 5 -p 100 198.18.0.0/24"
    "-l -p 100 for 2 s, 254 answering|-l -p 100 198.18.0.0/24")
  for c in "${cases[@]}"; do
    name=${c%%|*}
    read -r -a args <<<"${c#*|}"
    declare -a n=() o=()
    for ((r = 0; r < rounds; ++r)); do
      if [[ $name == -l* ]]; then
        # CPU of a two-second loop (its wall is the loop's).
        n+=("$(loopcpu "$cli" "${args[@]}")")
        o+=("$(loopcpu "$old" "${args[@]}")")
      else
        n+=("$(wall "$cli" --rate 0 "${args[@]}")")
        o+=("$(wall "$old" --rate 0 "${args[@]}")")
      fi
    done
    echo "$name: new ${n[*]} ms, old ${o[*]} ms${name:+ ($([[ $name == -l* ]] && echo CPU || echo wall))}:" \
      "$(ratio "$(median "${n[@]}")" "$(median "${o[@]}")")"
  done
fi

if part memory; then
echo "== peak memory (--rate 0, -t 1000)"
echo "1,048,574 silent ($silent12): $(peak "$cli" --rate 0 -t 1000 "$silent12") KiB"
echo "16,777,214 silent (127.0.0.0/8): $(peak "$cli" --rate 0 -t 1000 127.0.0.0/8) KiB"
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
