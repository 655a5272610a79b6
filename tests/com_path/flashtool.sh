#!/usr/bin/env bash
# flashtool.exe under wine64 on the real Windows capture stack: the test capture filter is registered in
# Wine's video input category with "wine64 reg add" (and removed again at the end), and the virtual camera
# behind it comes from the world file that CAMSIM_WORLD names. Each flashtool run loads that world afresh.
# usage: flashtool.sh WINE_RUN FLASHTOOL_EXE CAMFILTER_DLL WORK_DIR
set -euo pipefail
run=$1 flashtool=$2 server=$3 work=$4

clsid='{5B0E7A21-3C4D-4E8F-9A61-2D7B10C4E501}'
class_key="HKCR\\CLSID\\$clsid"
instance_key="HKCR\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\$clsid"
device_path='\\?\usb#vid_fff2&pid_0100&mi_00#7&2c3d4e5f&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global'

cleanup() {
  "$run" reg delete "$instance_key" /f >/dev/null 2>&1 || true
  "$run" reg delete "$class_key" /f >/dev/null 2>&1 || true
}
trap cleanup EXIT
"$run" reg add "$class_key\\InprocServer32" /ve /d "Z:${server//\//\\}" /f >/dev/null
"$run" reg add "$class_key\\InprocServer32" /v ThreadingModel /d Both /f >/dev/null
"$run" reg add "$instance_key" /v FriendlyName /d "USB Camera" /f >/dev/null
"$run" reg add "$instance_key" /v CLSID /d "$clsid" /f >/dev/null
"$run" reg add "$instance_key" /v DevicePath /d "$device_path" /f >/dev/null

rm -rf "$work"
mkdir -p "$work"
cd "$work"
flashtool() { "$run" "$flashtool" "$@" | tr -d '\r'; }
expect() { # expect TEXT OUTPUT
  if [[ $2 != *"$1"* ]]; then
    echo "expected \"$1\" in:"
    echo "$2"
    exit 1
  fi
}

flashtool image new fw.bin --serial SN-OLD >/dev/null
flashtool image new new.bin >/dev/null
echo '{ "cameras": [ { "chip": "T465M", "firmware": "fw.bin" } ] }' >world.json
export CAMSIM_WORLD=world.json

output=$(flashtool list)
echo "$output"
expect "vid_fff2&pid_0100" "$output"
output=$(flashtool info)
echo "$output"
expect "T465M" "$output"
output=$(flashtool serial get)
echo "$output"
expect "SN-OLD" "$output"
output=$(flashtool burn new.bin --serial WINE-0001)
echo "$output"
expect "burnt" "$output"
