#!/usr/bin/env bash
# flashtool --via-flashkit on a fresh virtual camera: every device command as one of flashkit's one-shot
# operations (flashkit loads flashcore for each), and flashtool's own commands agree with the result.
# usage: via_flashkit.sh FLASHTOOL WORKDIR
set -euo pipefail
flashtool=$1 dir=$2
rm -rf "$dir"
mkdir -p "$dir"
ft() { "$flashtool" --camera "$dir/camera" "$@"; }
fk() { "$flashtool" --camera "$dir/camera" --via-flashkit "$@"; }
expect() { # expect PATTERN OUTPUT
  grep -qE "$1" <<<"$2" || { printf 'expected /%s/ in:\n%s\n' "$1" "$2"; exit 1; }
}
fails() { # fails ARGS...: flashtool --via-flashkit exits non-zero with exactly one line on standard error
  local err
  if err=$(fk "$@" 2>&1 >/dev/null); then echo "flashtool --via-flashkit $* succeeded"; exit 1; fi
  [ "$(wc -l <<<"$err")" -eq 1 ] || { printf 'flashtool %s: not one line:\n%s\n' "$*" "$err"; exit 1; }
}

ft image new "$dir/image.bin" >/dev/null
expect '^1  \\\\\?\\usb#vid_fff2&pid_0100' "$(fk list)"
expect '^burnt and verified 131072 bytes' "$(fk burn "$dir/image.bin" --serial KIT-0001)"
expect '^serial number: +"KIT-0001" +"KIT-0001"$' "$(ft strings)"
fk verify "$dir/image.bin" >/dev/null # only the serial-number slot differs
[ "$(fk serial get)" = KIT-0001 ]
fk serial set KIT-0002 >/dev/null
[ "$(ft serial get)" = KIT-0002 ]
expect '^vendor id +0xFFF2$' "$(fk ids)"
expect 'QUELT' "$(fk version)"
fk sensor write 0x20 0x3012 0x1234 --value-width 2 >/dev/null
expect '^sensor 0x20 register 0x3012 = 0x1234$' "$(fk sensor read 0x20 0x3012 --value-width 2)"
expect '^register 0x05F0 = ' "$(fk reg read 0x05F0)"
fails sensor read 0x21 0x3012
fails info
fails --device 2 ids
fk erase >/dev/null
expect '^vendor id +0xFFF0$' "$(fk ids)"
echo "via flashkit: ok"
