#!/usr/bin/env bash
# flashtool finishing an interrupted OTP write: otp check tells a blank OTP, a complete image and a write cut
# off before its presence marker; otp resume refuses the first two and completes the third in place.
# usage: otp_resume.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"
ft image new "$dir/image.bin" --chip T415M --length 0x8000 >/dev/null
expect '^otp content: +blank$' "$(ft --otp-camera otp check)"
expect 'there is no interrupted write' "$(ft otp resume "$dir/image.bin" 2>&1 || true)"
ft otp write "$dir/image.bin" >/dev/null 2>&1
expect '^otp content: +a complete image$' "$(ft otp check)"
expect 'there is no interrupted write' "$(ft otp resume "$dir/image.bin" 2>&1 || true)"

# The write cut off in block 9: its cells from 0x1264 on blank, and the presence marker not yet written.
cells=$(ls "$dir"/camera/otp*.bin)
dd if=/dev/zero of="$cells" bs=1 seek=$((0x160)) count=4 conv=notrunc status=none
dd if=/dev/zero of="$cells" bs=1 seek=$((0x1264)) count=$((0x8000 - 0x1264)) conv=notrunc status=none
expect '^otp content: +an interrupted write' "$(ft otp check)"
expect '^the interrupted write is complete$' "$(ft otp resume "$dir/image.bin" 2>/dev/null)"
expect '^otp content: +a complete image$' "$(ft otp check)"
[ -z "$(ft otp remap)" ] # every block continued in place
ft otp dump "$dir/dump.bin" >/dev/null
ft otp write "$dir/image.bin" >/dev/null 2>&1 # the same image again programs nothing
[ -z "$(ft otp remap)" ]
