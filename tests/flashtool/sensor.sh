#!/usr/bin/env bash
# flashtool's reg and sensor commands on a fresh virtual camera: a controller register, 16- and 8-bit sensor
# registers (kept by the camera between runs), and a sensor id nobody answers to.
# usage: sensor.sh FLASHTOOL WORKDIR
set -euo pipefail
flashtool=$1 dir=$2
rm -rf "$dir"
mkdir -p "$dir"
ft() { "$flashtool" --camera "$dir/camera" "$@"; }
expect() { # expect PATTERN OUTPUT
  grep -qE "$1" <<<"$2" || { printf 'expected /%s/ in:\n%s\n' "$1" "$2"; exit 1; }
}
fails() { # fails ARGS...: a non-zero exit with exactly one line on standard error
  local err
  if err=$(ft "$@" 2>&1 >/dev/null); then echo "flashtool $* succeeded"; exit 1; fi
  [ "$(wc -l <<<"$err")" -eq 1 ] || { printf 'flashtool %s: not one line:\n%s\n' "$*" "$err"; exit 1; }
}

# The boot code reports the flash part's type code in 0x05F0 (the sample camera's part: type 1 or more).
expect '^register 0x05F0 = 0x0[1-9A-F]$' "$(ft reg read 0x05F0)"
expect '^register written$' "$(ft reg write 0x1090 2)"

ft sensor write 0x20 0x3012 0x1234 --value-width 2 >/dev/null
expect '^sensor 0x20 register 0x3012 = 0x1234$' "$(ft sensor read 0x20 0x3012 --value-width 2)"
expect '^sensor 0x20 register 0x3013 = 0x34$' "$(ft sensor read 0x20 0x3013)"
fails sensor read 0x21 0x3012
fails sensor read 0x20
fails reg write 0x1090
echo "reg and sensor: ok"
