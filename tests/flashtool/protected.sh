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
fails erase
fails burn "$dir/other.bin"
ft read "$dir/after.bin" >/dev/null
cmp -s "$dir/before.bin" "$dir/after.bin" || { echo "the protected flash changed"; exit 1; }
ft version | grep -q "holds a complete image"

wiring false
ft erase >/dev/null
ft version | grep -q "empty"
ft burn "$dir/other.bin" >/dev/null 2>&1
ft verify "$dir/other.bin" >/dev/null
echo "flashtool on a protected flash: ok"
