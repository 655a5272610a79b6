#!/usr/bin/env bash
# flashtool --json on a fresh virtual camera and its OTP twin: every document parses, and its fields say
# what the text output says.
# usage: json.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"

check() { # check PYTHON-EXPRESSION ARGS...: the expression holds for the document d of flashtool --json ARGS
  local expression=$1
  shift
  json "$@" | python3 -c 'import json, sys; d = json.load(sys.stdin); assert eval(sys.argv[1]), d' "$expression" ||
    { echo "flashtool --json $*: not ($expression)"; exit 1; }
}

ft image new "$dir/image.bin" --serial JSON-0001 >/dev/null
ft burn "$dir/image.bin" >/dev/null
check 'd["chip"]["model"] == "T465M" and d["flash"]["size"] == 131072 and d["transport"] == 2' info
check 'd["completeImage"] is True and d["version"] != ""' version
check 'd["flash"]["vendorId"] == 0xFFF2 and d["host"]["productId"] == 0x0100' ids
check 'd["flash"]["serialNumber"] == "JSON-0001" and d["host"]["serialNumber"] == "JSON-0001"' strings
check 'd["flash"]["plainManufacturer"] == "" and "interface" not in d["host"]' strings
check 'd["serialNumber"] == "JSON-0001"' serial get
check 'len(d) == 1 and d[0]["position"] == 1 and d[0]["kind"] == "capture" and "Port3" in d[0]["location"]' list
check 'd["same"] is True and d["length"] == 131072' verify "$dir/image.bin"
check 'd["strings"]["serialNumber"] == "JSON-0001" and d["crc"]["good"] and d["paraTable"]["start"] == 0x5000' \
  image info "$dir/image.bin"
check 'd["address"] == 0x05F0 and 1 <= d["value"] <= 15' reg read 0x05F0
check '{"model": "T415M", "variant": 1} in d' image new --chip list x
# A failed verify still prints its document, and the reason on standard error.
ft image new "$dir/other.bin" --serial JSON-0002 >/dev/null
if out=$(ft --json verify "$dir/other.bin" 2>/dev/null); then echo "a different image verified"; exit 1; fi
python3 -c 'import json, sys; d = json.loads(sys.argv[1]); assert d["same"] is False and d["differsAt"] > 0, d' "$out"

ft image new "$dir/otp.bin" --chip T415M --length 0x8000 >/dev/null
dir=$dir/otp check 'd["freeBytes"] == 32768 and d["state"] == "good" and d["defectBits"] == []' --otp-camera otp status
echo "flashtool --json: ok"
