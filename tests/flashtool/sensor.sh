#!/usr/bin/env bash
# flashtool's reg and sensor commands on a fresh virtual camera: a controller register, 16- and 8-bit sensor
# registers (kept by the camera between runs), and a sensor id nobody answers to.
# usage: sensor.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"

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
