#!/usr/bin/env bash
# flashtool burn --keep-calibration on a T460M virtual camera: the camera's calibration block (its factory
# measurement) goes into the new image before the burn, so the flash then holds the new image with the
# camera's block and a region CRC that covers it. A camera without calibration data is refused with one
# reason and keeps its flash.
# usage: keep_calibration.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"
# The image format's calibration facts, read independently of flashtool: region 3 of the long header, the
# two patterns, CRC-16/MODBUS at CRC block + 18.
calib() { # calib COMMAND FILES...
  python3 - "$@" <<'PY'
import sys
START = bytes([0x42, 0x00, 0x04, 0x00, 0x42, 0x57, 0x7F, 0x40, 0x42, 0x58, 0xFF, 0x00])
END = bytes([0x42, 0x00, 0x02, 0x02, 0x42, 0x00, 0x04, 0x04, 0x42, 0x00, 0x01, 0x01, 0x42, 0x00, 0x40, 0x40])
def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc
def be(b, at, n): return int.from_bytes(b[at:at + n], "big")
def layout(img):
    a, l, c = be(img, 0x17F, 4), be(img, 0x183, 4), be(img, 0x187, 4)
    data = a + be(img, a + 77, 2)
    start = img.index(START, data, a + l)
    end = img.index(END, start, a + l)
    return a, l, c, start, end
cmd, files = sys.argv[1], sys.argv[2:]
if cmd == "measure":  # measure IMAGE: other calibration bytes, region CRC refreshed
    img = bytearray(open(files[0], "rb").read())
    a, l, c, start, end = layout(img)
    img[start + 12:end] = bytes((7 * i + 3) & 0xFF for i in range(end - start - 12))
    img[c + 18:c + 20] = crc16(img[a:a + l]).to_bytes(2, "big")
    open(files[0], "wb").write(img)
elif cmd == "check":  # check OLD NEW FLASH: FLASH is NEW with OLD's calibration block and a right CRC
    old, new, flash = (open(f, "rb").read() for f in files)
    flash = flash[:len(new)]
    a, l, c, start, end = layout(flash)
    _, _, _, ostart, oend = layout(old)
    _, _, _, nstart, _ = layout(new)
    assert flash[start:end] == old[ostart:oend], "the camera's block is not in the flash"
    assert start == nstart, "the block moved"
    assert be(flash, c + 18, 2) == crc16(flash[a:a + l]), "the region CRC is wrong"
    for i in range(len(new)):
        if not (start <= i < end or c + 18 <= i < c + 20):
            assert flash[i] == new[i], "byte 0x%X is not the new image's" % i
PY
}

fails --via-flashkit burn "$dir/old.bin" --keep-calibration | grep -q "via-flashkit"
ft image new "$dir/old.bin" --chip T460M --length 0x10000 --serial OLD-0001 >/dev/null
ft image new "$dir/new.bin" --chip T460M --length 0x10000 --serial NEW-0002 >/dev/null
cp "$dir/new.bin" "$dir/new.orig"
calib measure "$dir/old.bin"

# A camera without calibration data (the built-in T465M) is refused and keeps its flash, even with a burn of
# another model's image forced.
ft read "$dir/before.bin" >/dev/null
fails burn "$dir/new.bin" --keep-calibration | grep -q 'built for a T460M, the camera is a T465M'
fails burn "$dir/new.bin" --keep-calibration --force | grep -q 'T465M) has no calibration data to keep'
ft read "$dir/after.bin" >/dev/null
cmp -s "$dir/before.bin" "$dir/after.bin" || { echo "a refused burn changed the flash"; exit 1; }

# The camera becomes a T460M carrying the old image with its measurement.
sed -i -E 's/"chip": "T465M"/"chip": "T460M"/' "$dir/camera/world.json"
grep -q '"chip": "T460M"' "$dir/camera/world.json"
ft burn "$dir/old.bin" >/dev/null 2>&1
ft burn "$dir/new.bin" --keep-calibration 2>/dev/null | grep -q "kept the camera's calibration block"
ft read "$dir/flash.bin" >/dev/null
calib check "$dir/old.bin" "$dir/new.bin" "$dir/flash.bin"
cmp -s "$dir/new.bin" "$dir/new.orig" || { echo "the image file changed"; exit 1; }
[ "$(ft serial get)" = NEW-0002 ]

# An erased camera has nothing to keep.
ft erase >/dev/null
fails burn "$dir/new.bin" --keep-calibration | grep -q 'no firmware'
echo "flashtool burn --keep-calibration: ok"
