#!/usr/bin/env bash
# flashtool list and --device on a world of two virtual cameras: one on port 3 of a hub on root port 1, one
# with a filter-driver instance on port 12 of a hub on port 2 of that hub. list shows both with their
# locations; --device picks either by list position or by device path, and an unknown one fails with one
# reason.
# usage: list.sh FLASHTOOL WORKDIR
set -euo pipefail
flashtool=$1 dir=$2
rm -rf "$dir"
mkdir -p "$dir/camera"
cat >"$dir/camera/world.json" <<'WORLD'
{
  "cameras": [
    { "chip": "T465M", "friendlyName": "USB Camera", "ports": [3, 1] },
    { "chip": "T430M", "registerMap": "A", "friendlyName": "USB Camera", "ports": [12, 2, 1], "filterInstance": 1 }
  ]
}
WORLD
ft() { "$flashtool" --camera "$dir/camera" "$@"; }
expect() { # expect TEXT OUTPUT
  grep -qF -- "$1" <<<"$2" || { printf 'expected "%s" in:\n%s\n' "$1" "$2"; exit 1; }
}
fails() { # fails ARGS...: a non-zero exit with exactly one reason on standard error
  local err
  if err=$(ft "$@" 2>&1 >/dev/null); then echo "flashtool $* succeeded"; exit 1; fi
  [ "$(grep -c '^flashtool: ' <<<"$err")" -eq 1 ] || { printf 'flashtool %s: not one reason:\n%s\n' "$*" "$err"; exit 1; }
}

list=$(ft list)
expect "1  capture  Device -> Port3 -> Port1 -> RootHub" "$list"
expect "2  capture  Device -> Port12 -> Port2 -> Port1 -> RootHub" "$list"
[ "$(grep -c 'capture' <<<"$list")" -eq 2 ] || { printf 'not two cameras:\n%s\n' "$list"; exit 1; }
second=$(sed -n '4s/^ *//p' <<<"$list")
expect '\\?\usb#' "$second"

expect "model T465M" "$(ft info)"
expect "model T430M" "$(ft --device 2 info)"
expect "model T465M" "$(ft --device 1 info)"
expect "model T430M" "$(ft --device "$second" info)"
fails --device 3 info
fails --device '\\?\usb#vid_9999&pid_9999' info
echo "flashtool list and --device: ok"
