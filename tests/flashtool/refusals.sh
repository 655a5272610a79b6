#!/usr/bin/env bash
# flashtool's refusals on a fresh virtual camera: command-line mistakes exit 2, refused operations exit 1,
# each with one line on standard error, and none of them changes the flash.
# usage: refusals.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"

ft image new "$dir/image.bin" >/dev/null
ft image new "$dir/t430.bin" --chip T430M >/dev/null
ft image new "$dir/big.bin" --length 0x40000 >/dev/null
# The parameter table of the sample image lies at 0x5000: a changed vendor id breaks its CRC, and an image
# cut inside the table has it outside.
cp "$dir/image.bin" "$dir/badcrc.bin"
printf '\x12' | dd of="$dir/badcrc.bin" bs=1 seek=$((0x5006)) conv=notrunc status=none
head -c $((0x5100)) "$dir/image.bin" >"$dir/short.bin"
ft read "$dir/before.bin" >/dev/null

while IFS='|' read -r status pattern args; do
  eval "set -- $args"
  refused "$status" "$pattern" "$@"
done <<CASES
2|unknown option --seriel|burn "$dir/image.bin" --seriel A
2|unknown command or extra argument extra|burn "$dir/image.bin" extra
2|unknown command or extra argument bogus|bogus
2|IMAGE is required|burn
2|--serial needs a value|burn "$dir/image.bin" --serial
2|--length takes a number .*not "-5"|read "$dir/x.bin" --length -5
2|--length takes a number .*not "12x"|read "$dir/x.bin" --length 12x
2|ADDRESS takes a number from 0 to 65535|reg read 0x10000
2|unknown controller model FOO|image new "$dir/foo.bin" --chip FOO
2|a subcommand is required|serial
2|info is not available through flashkit|--via-flashkit info
1|is a directory|burn "$dir"
1|no such file|verify "$dir/none.bin"
1|beyond the camera's 131072-byte flash|read "$dir/x.bin" --length 0x20001
1|262144 bytes, larger than the camera's 131072-byte flash; nothing was changed|burn "$dir/big.bin"
1|built for a T430M, the camera is a T465M \(--force|burn "$dir/t430.bin"
1|parameter-table CRC of .* is wrong \(stored 0x[0-9A-F]{4}, computed|burn "$dir/badcrc.bin"
1|parameter table of .* lies outside the image|burn "$dir/short.bin"
1|the serial number is empty|burn "$dir/image.bin" --serial ""
1|the serial number is empty|serial set ""
1|control character \(U\+0009\)|serial set $'A\tB'
1|not valid UTF-8|serial set $'A\xff'
1|not valid UTF-8|burn "$dir/image.bin" --serial $'\xc3'
1|32 UTF-16 units long; a string slot holds at most 31|serial set 0123456789012345678901234567890X
1|32 UTF-16 units long|burn "$dir/image.bin" --serial 😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀
1|ASCII only, not U\+00C4|manufacturer set Ä --plain
CASES
[ ! -e "$dir/foo.bin" ] || { echo "image new wrote an image of an unknown model"; exit 1; }
ft read "$dir/after.bin" >/dev/null
cmp -s "$dir/before.bin" "$dir/after.bin" || { echo "a refused command changed the flash"; exit 1; }

expect '^T465M variant 1$' "$(ft image new --chip list x)"
[ "$(ft --version)" = "flashtool 0.1.0" ]
expect '^ *--serial TEXT' "$(ft burn --help)"
# -- ends the options: a file named like an option.
cp "$dir/image.bin" "$dir/--serial"
(cd "$dir" && "$flashtool" image info -- --serial) >/dev/null
echo "flashtool refusals: ok"
