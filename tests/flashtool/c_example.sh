#!/usr/bin/env bash
# The C example on a virtual camera: flashtool makes the camera and a sample image, the example (flashkit
# alone) burns it with a serial number, compares and reads the serial back; flashtool then sees the result.
# usage: c_example.sh FLASHTOOL EXAMPLE WORKDIR
source "$(dirname "$0")/common.sh"
example=$2
"$flashtool" --camera "$dir/camera" info >/dev/null
"$flashtool" --camera "$dir/camera" image new "$dir/image.bin" >/dev/null
out=$(CAMSIM_WORLD="$dir/camera/world.json" "$example" "$dir/image.bin" LINE-0042)
grep -qE '^1  \\\\\?\\usb#vid_' <<<"$out" || { printf 'no camera listed:\n%s\n' "$out"; exit 1; }
grep -qx 'burnt 131072 bytes, serial number LINE-0042' <<<"$out" || { printf 'unexpected:\n%s\n' "$out"; exit 1; }
# flashtool finds the camera through CAMSIM_WORLD too; --camera takes precedence over it.
CAMSIM_WORLD="$dir/camera/world.json" "$flashtool" serial set ENV-0001 >/dev/null
CAMSIM_WORLD="$dir/camera/world.json" "$flashtool" --camera "$dir/other" erase >/dev/null
[ -e "$dir/other/world.json" ] && [ "$("$flashtool" --camera "$dir/camera" serial get)" = ENV-0001 ] ||
  { echo "CAMSIM_WORLD or its precedence not honoured"; exit 1; }
# A camera position that does not exist.
if CAMSIM_WORLD="$dir/camera/world.json" "$example" "$dir/image.bin" X 2 >/dev/null 2>&1; then
  echo "position 2 of one camera was accepted"; exit 1
fi
echo "C example: ok"
