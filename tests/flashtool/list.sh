#!/usr/bin/env bash
# flashtool list and --device on a world of two virtual cameras: one on port 3 of a hub on root port 1, one
# with a filter-driver instance on port 12 of a hub on port 2 of that hub. list shows both with their
# locations; --device picks either by list position or by device path, and an unknown one fails with one
# reason.
# usage: list.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"
mkdir -p "$dir/camera"
cat >"$dir/camera/world.json" <<'WORLD'
{
  "cameras": [
    { "chip": "T465M", "friendlyName": "USB Camera", "ports": [3, 1] },
    { "chip": "T430M", "registerMap": "A", "friendlyName": "USB Camera", "ports": [12, 2, 1], "filterInstance": 1 }
  ]
}
WORLD

list=$(ft list)
expect_text "1  capture  Device -> Port3 -> Port1 -> RootHub" "$list"
expect_text "2  capture  Device -> Port12 -> Port2 -> Port1 -> RootHub" "$list"
[ "$(grep -cE '^[0-9]+  capture' <<<"$list")" -eq 2 ] || { printf 'not two cameras:\n%s\n' "$list"; exit 1; }
# The filter driver's interface of the second camera is listed too; both cameras carry the same USB ids, so
# it cannot be tied to one capture device and is not opened by position.
expect_text "3  filter   unknown (no single capture device has its USB ids)" "$list"
second=$(sed -n '4s/^ *//p' <<<"$list")
expect_text '\\?\usb#' "$second"

expect_text "model T465M" "$(ft --no-filter info)"
expect_text "model T430M" "$(ft info)" # the filter driver, permitted by default, reaches its camera first
expect_text "model T430M" "$(ft --device 2 info)"
expect_text "model T465M" "$(ft --device 1 info)"
expect_text "model T430M" "$(ft --device "$second" info)"
fails --device 3 info
fails --device 4 info
fails --device '\\?\usb#vid_9999&pid_9999' info
# With the filter camera alone, its interface has the location of its capture device and opens through the
# filter driver.
cat >"$dir/camera/world.json" <<'WORLD'
{ "cameras": [ { "chip": "T430M", "registerMap": "A", "friendlyName": "USB Camera", "ports": [12, 2, 1],
                 "filterInstance": 1 } ] }
WORLD
rm -f "$dir"/camera/flash*.bin
list=$(ft list)
expect_text "1  capture  Device -> Port12 -> Port2 -> Port1 -> RootHub" "$list"
expect_text "2  filter   Device -> Port12 -> Port2 -> Port1 -> RootHub" "$list"
expect_text "transport:       1 (filter driver)" "$(ft --device 2 info)"
expect_text "transport:       2 (extension unit" "$(ft --device 1 info)"
echo "flashtool list and --device: ok"
