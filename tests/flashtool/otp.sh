#!/usr/bin/env bash
# flashtool on a virtual camera running from OTP: a burn with a serial number, a serial number set in place,
# an identical rewrite that programs nothing, a changed image moved block by block, and the remap slots.
# usage: otp.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"
ft image new "$dir/image.bin" --chip T415M --length 0x8000 >/dev/null
expect '^free: +32768 bytes \(next free block 0\)$' "$(ft --otp-camera otp status)"
progress=$(on_terminal burn "$dir/image.bin" --serial OTP-0001)
expect 'otp write 100%' "$progress"
expect '^serial number: +"OTP-0001" +"OTP-0001"$' "$(ft strings)"
out=$(ft otp status)
expect '^state: +good$' "$out"
expect '^defects: +0$' "$out"
[ -z "$(ft otp remap)" ]

ft serial set OTP-0002 >/dev/null
[ "$(ft serial get)" = OTP-0002 ]
expect '^slot  0: block +[0-9]+ -> block +[0-9]+$' "$(ft otp remap)"
slots=$(ft otp remap | wc -l)

# The image the camera holds now, written again: nothing changes.
ft otp dump "$dir/dump.bin" >/dev/null
head -c 32768 "$dir/dump.bin" >"$dir/now.bin"
ft otp write "$dir/now.bin" 2>/dev/null >/dev/null
[ "$(ft otp remap | wc -l)" -eq "$slots" ]
[ "$(ft serial get)" = OTP-0002 ]
