#!/usr/bin/env bash
# flashtool on a fresh virtual camera: a burn with a serial number and what the host then sees, a serial
# number and manufacturer names set in place, the USB ids, and failures with their one-line reasons.
# usage: personalise.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"

ft image new "$dir/image.bin" >/dev/null
out=$(ft info)
expect '^flash id: +A1 31 11 \(table row 21\)$' "$out"
expect '^command set: +1$' "$out"
ft burn "$dir/image.bin" --serial LINE-0001 2>/dev/null
expect '^serial number: +"LINE-0001" +"LINE-0001"$' "$(ft strings)"

ft serial set LINE-0002 >/dev/null
expect '^serial number: +"LINE-0002" +"LINE-0002"$' "$(ft strings)"
[ "$(ft serial get)" = LINE-0002 ]
ft manufacturer set "Acme Optics" >/dev/null
ft manufacturer set PLAINCO --plain >/dev/null
[ "$(ft manufacturer get)" = "Acme Optics" ]
[ "$(ft manufacturer get --plain)" = PLAINCO ]
out=$(ft strings)
expect '^manufacturer: +"Acme Optics" +"Acme Optics"$' "$out"
expect '^plain maker: +"PLAINCO" +-$' "$out"
expect '^vendor id: +0xFFF2 +0xFFF2$' "$(ft ids)"

fails serial set 0123456789012345678901234567890X
fails serial
ft erase >/dev/null
fails strings
fails serial get
fails serial set LINE-0003
fails manufacturer set X --plain
echo "flashtool personalisation: ok"
