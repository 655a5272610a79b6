#!/usr/bin/env bash
# flashtool line on five virtual cameras, stopped after two and started again over the other three, one of
# which keeps its flash write-protected: every serial number is given out once and in order, each camera
# holds the one its log line names, and the counter continues after the last.
# usage: line.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"

cameras=()
for i in 1 2 3 4 5; do
  "$flashtool" --camera "$dir/cam$i" version >/dev/null
  cameras+=("$dir/cam$i")
done
sed -i 's/"wpPinInverted": false/"wpPinInverted": true/' "$dir/cam4/world.json"
ft image new "$dir/image.bin" >/dev/null
line() { "$flashtool" line "$dir/image.bin" --serial-from SN000100 --counter "$dir/counter" --log "$dir/log" "$@"; }

out=$(line --count 2 "${cameras[@]}")
expect '^SN000100  ok .*cam1$' "$out"
expect '^2 of 2 cameras burnt and verified; the next serial number is SN000102$' "$out"
[ "$(cat "$dir/counter")" = SN000102 ]
if line "${cameras[@]:2}" >"$dir/out" 2>/dev/null; then echo "a run with a protected camera succeeded"; exit 1; fi
expect '^SN000103  FAILED .*cam4$' "$(cat "$dir/out")"
refused 1 "continues at SN000105, not in the series of AB0001" line "$dir/image.bin" --serial-from AB0001 \
  --counter "$dir/counter"

python3 - "$dir/log" <<'PY'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1])]
assert [e["serial"] for e in entries] == ["SN0001%02d" % n for n in range(5)], entries
assert [e["camera"][-4:] for e in entries] == ["cam%d" % n for n in range(1, 6)], entries
assert [e["result"] for e in entries] == ["ok", "ok", "ok", "failed", "ok"], entries
assert "write-protected" in entries[3]["reason"] and entries[0]["reason"] is None, entries
assert all(e["device"].startswith("\\\\?\\usb#") and e["seconds"] >= 0 and e["time"].endswith("Z") for e in entries)
PY
for i in 1 2 3 5; do
  [ "$("$flashtool" --camera "$dir/cam$i" serial get)" = "SN00010$((i - 1))" ] || { echo "cam$i holds another serial"; exit 1; }
done
[ "$(cat "$dir/counter")" = SN000105 ]
echo "flashtool line: ok"
