#!/usr/bin/env bash
# flashtool's built-in OTP camera: --otp-camera creates a T415M that runs from a blank OTP, kept in its
# camera directory (world.json and otp0.bin) between runs like the flash camera.
# usage: otp_camera.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"

ft --otp-camera info | grep -q "family 10, model T415M"
grep -q '"memory": "otp"' "$dir/camera/world.json"
[ "$(stat -c %s "$dir/camera/otp0.bin")" -eq 32896 ] || { echo "otp0.bin is not main array + spare"; exit 1; }
ft read "$dir/blank.bin" --length 0x8000 >/dev/null
cmp -s "$dir/blank.bin" <(head -c 32768 /dev/zero) || { echo "a new OTP camera is not blank"; exit 1; }

# The cells are the camera's: what otp0.bin holds is what the camera reads in the next run.
printf 'tSec' | dd of="$dir/camera/otp0.bin" bs=1 seek=$((0x160)) conv=notrunc status=none
ft read "$dir/marked.bin" --length 0x200 >/dev/null
[ "$(dd if="$dir/marked.bin" bs=1 skip=$((0x160)) count=4 status=none)" = "tSec" ] ||
  { echo "the OTP content did not persist"; exit 1; }
echo "flashtool OTP camera: ok"
