#!/usr/bin/env bash
# Runs a script test with every run of its programs under valgrind's memcheck, then fails if any run
# reported an error or a leak (definitely or indirectly lost). The script takes the programs, then WORKDIR.
# usage: valgrind.sh SCRIPT PROGRAM... WORKDIR
set -euo pipefail
script=$1
shift
programs=("${@:1:$#-1}")
dir=${!#}
logs="$dir.valgrind"
rm -rf "$logs"
mkdir -p "$logs/bin"
wrappers=()
for program in "${programs[@]}"; do
  wrapper="$logs/bin/$(basename "$program")"
  cat >"$wrapper" <<WRAP
#!/bin/sh
exec valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --log-file="$logs/%p.log" "$program" "\$@"
WRAP
  chmod +x "$wrapper"
  wrappers+=("$wrapper")
done
"$script" "${wrappers[@]}" "$dir"
status=0
for log in "$logs"/*.log; do
  [ -s "$log" ] || continue
  echo "== $log"
  cat "$log"
  status=1
done
exit $status
