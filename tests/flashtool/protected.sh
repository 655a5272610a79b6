#!/usr/bin/env bash
# flashtool on a virtual camera whose flash stays write-protected (its WP# input held low by an inverted
# pin, so the flash refuses the status write): erase and burn fail with one reason on standard error and
# leave the flash as it was; with the wiring as the image describes it both work.
# usage: protected.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"
wiring() { # wiring true|false: whether the board inverts the write-protect pin
  sed -i -E "s/\"wpPinInverted\": (true|false)/\"wpPinInverted\": $1/" "$dir/camera/world.json"
  grep -q "\"wpPinInverted\": $1" "$dir/camera/world.json"
}

ft image new "$dir/other.bin" --serial OTHER-01 >/dev/null
ft read "$dir/before.bin" >/dev/null # creates the camera: its sample firmware, flash protected
wiring true
fails erase | grep -q 'the erase failed: the flash stays write-protected; the flash was not changed'
fails burn "$dir/other.bin" | grep -q 'the burn failed: the flash stays write-protected; the flash was not changed'
ft read "$dir/after.bin" >/dev/null
cmp -s "$dir/before.bin" "$dir/after.bin" || { echo "the protected flash changed"; exit 1; }
ft version | grep -q "holds a complete image"

wiring false
ft erase >/dev/null
ft version | grep -q "empty"
ft burn "$dir/other.bin" >/dev/null 2>&1
ft verify "$dir/other.bin" >/dev/null

# A power cut in the middle of the next burn: the reason names where the write stopped and what it left.
python3 - "$dir/camera/world.json" <<'PY'
import json, sys
world = json.load(open(sys.argv[1]))
world["cameras"][0]["faults"] = {"unplugAtTransfer": 5000}
json.dump(world, open(sys.argv[1], "w"))
PY
fails burn "$dir/other.bin" |
  grep -qE 'the burn failed: a transfer failed at the address 0x[0-9A-F]+; the flash is erased or partly written'
echo "flashtool on a protected flash: ok"
