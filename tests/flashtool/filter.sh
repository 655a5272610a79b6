#!/usr/bin/env bash
# flashtool on a virtual camera whose filter driver is installed: the open takes the filter driver unless
# --no-filter forbids it, and a burn through the filter driver verifies.
# usage: filter.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"

ft image new "$dir/image.bin" >/dev/null
expect '^transport: +2 \(extension unit' "$(ft info)"
# Install the filter driver on instance 3.
sed -i 's/"filterInstance": 0/"filterInstance": 3/' "$dir/camera/world.json"
grep -q '"filterInstance": 3' "$dir/camera/world.json"

expect '^transport: +1 \(filter driver\)$' "$(ft info)"
expect '^transport: +1 \(filter driver\)$' "$(ft --filter info)"
expect '^transport: +2 \(extension unit' "$(ft --no-filter info)"
ft burn "$dir/image.bin" 2>/dev/null
ft --filter verify "$dir/image.bin" >/dev/null
ft --no-filter verify "$dir/image.bin" >/dev/null
cmp <(head -c "$(stat -c %s "$dir/image.bin")" "$dir/camera/flash0.bin") "$dir/image.bin"
echo "flashtool through the filter driver: ok"
