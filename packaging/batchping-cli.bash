# bash completion for batchping-cli: its options, the socket kinds after
# --socket, the forms after --format and --timestamp-format, file names
# after -f / --file and after --merge, and interface names after -I /
# --interface, after a space or an '=' (--format=j). Items (addresses,
# blocks, ranges, names; -4 / -6 choose a name's family) and numbers are
# left to the user.

_batchping_cli() {
  local options='-t --timeout -c --count -l --loop -p --period -a --alive
    -u --unreachable -f --file -g --generate --rate -i --interval -r --retries
    --sequential --socket --verbose -4 -6 --format --summary -e --elapsed
    -q --quiet -Q --squiet -D --timestamp --timestamp-format -S --source
    -I --interface --ttl -s --size --tos --threads --shard --merge -h --help -V --version'
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits "--format=j" into "--format", "=" and "j".
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()
  case $prev in
    -f | --file)
      # bash-completion's helper where it is loaded (quoting, ~), else plain.
      if declare -F _filedir >/dev/null; then
        _filedir
      else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      return
      ;;
    --socket)
      mapfile -t COMPREPLY < <(compgen -W 'auto raw dgram' -- "$cur")
      return
      ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W 'text jsonl csv' -- "$cur")
      return
      ;;
    --timestamp-format)
      mapfile -t COMPREPLY < <(compgen -W 'ctime iso rfc3339' -- "$cur")
      return
      ;;
    -I | --interface)
      local names
      names=$(ls /sys/class/net 2>/dev/null)
      mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
      return
      ;;
    -t | --timeout | --rate | -i | --interval | -r | --retries | -c | --count | -p | \
      --period | -S | --source | --ttl | --tos | -s | --size | -Q | --squiet | --shard | --threads)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ " ${COMP_WORDS[*]} " == *" --merge "* ]]; then
    # --merge takes the parts' output files.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _batchping_cli batchping-cli
