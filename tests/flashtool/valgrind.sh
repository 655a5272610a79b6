#!/usr/bin/env bash
# Runs a flashtool script test with every flashtool run under valgrind's memcheck, then fails if any run
# reported an error or a leak (definitely or indirectly lost).
# usage: valgrind.sh SCRIPT FLASHTOOL WORKDIR
set -euo pipefail
script=$1 flashtool=$2 dir=$3
logs="$dir.valgrind"
rm -rf "$logs"
mkdir -p "$logs"
cat >"$logs/flashtool" <<WRAP
#!/bin/sh
exec valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --log-file="$logs/%p.log" "$flashtool" "\$@"
WRAP
chmod +x "$logs/flashtool"
"$script" "$logs/flashtool" "$dir"
status=0
for log in "$logs"/*.log; do
  [ -s "$log" ] || continue
  echo "== $log"
  cat "$log"
  status=1
done
exit $status
