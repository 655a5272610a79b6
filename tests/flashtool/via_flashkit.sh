#!/usr/bin/env bash
# flashtool --via-flashkit on a fresh virtual camera: every device command as one of flashkit's one-shot
# operations (flashkit loads flashcore for each), and flashtool's own commands agree with the result.
# usage: via_flashkit.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"
fk() { "$flashtool" --camera "$dir/camera" --via-flashkit "$@"; }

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
fails --via-flashkit sensor read 0x21 0x3012 >/dev/null
refused 2 "info is not available through flashkit" --via-flashkit info
fails --via-flashkit --device 2 ids >/dev/null
fk erase >/dev/null
expect '^vendor id +0xFFF0$' "$(fk ids)"
echo "via flashkit: ok"
