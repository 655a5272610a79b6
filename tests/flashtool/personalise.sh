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

# UTF-8 text is stored as UTF-16: a burn stamps both strings with any character a slot holds, and verify
# compares against the image stamped the same way; an in-place write stores them as well.
serial="Kamera-Ü€😀" maker="Optik Müller"
ft burn "$dir/image.bin" --serial "$serial" --manufacturer "$maker" >/dev/null
out=$(ft strings)
expect "^serial number: +\"$serial\" " "$out"
expect "^manufacturer: +\"$maker\" +\"$maker\"$" "$out"
[ "$(ft serial get)" = "$serial" ]
python3 - "$dir/camera/flash0.bin" "$serial" <<'PY'
import sys
slot = open(sys.argv[1], "rb").read()[0x5000 + 192:0x5000 + 256]
units = (slot[0] - 2) // 2
assert slot[1] == 3 and slot[2:2 + 2 * units].decode("utf-16-le") == sys.argv[2], slot
PY
ft verify "$dir/image.bin" --serial "$serial" --manufacturer "$maker" >/dev/null
fails verify "$dir/image.bin" --serial "$serial" >/dev/null
ft serial set "Grün" >/dev/null
expect '^serial number: +"Grün" +"Grün"$' "$(ft strings)"
ft serial set "€-1" >/dev/null
[ "$(ft serial get)" = "€-1" ]
refused 2 "a subcommand is required" serial
ft erase >/dev/null
fails strings
fails serial get
fails serial set LINE-0003
fails manufacturer set X --plain
echo "flashtool personalisation: ok"
