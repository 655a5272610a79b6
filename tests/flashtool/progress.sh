#!/usr/bin/env bash
# flashtool's progress bar on a fresh virtual camera: drawn only on a terminal and not with --quiet, one
# percentage over the whole burn that never goes back and ends at 100% in 8-byte and XU6 block mode alike,
# and on read, verify and erase too; the time taken closes the confirmation line.
# usage: progress.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"

percentages() { # percentages ACTIVITY OUTPUT: the percentages the bar showed, one a line
  grep -oE "\] $1 +[0-9]+%" <<<"$2" | grep -oE '[0-9]+' || true
}
rising_to_100() { # rising_to_100 ACTIVITY OUTPUT
  local shown
  shown=$(percentages "$1" "$2")
  [ "$(tail -n1 <<<"$shown")" = 100 ] || { printf '%s does not end at 100%%:\n%s\n' "$1" "$2"; exit 1; }
  sort -n -c <<<"$shown" || { printf '%s goes back:\n%s\n' "$1" "$shown"; exit 1; }
}

ft image new "$dir/image.bin" >/dev/null
for mode in "" --xu6; do
  out=$(on_terminal $mode burn "$dir/image.bin")
  rising_to_100 burn "$out"
  expect 'burnt and verified 131072 bytes from .* in [0-9.]+ s \(modelled camera time [0-9.]+ s\)' "$out"
done
rising_to_100 read "$(on_terminal verify "$dir/image.bin")"
rising_to_100 read "$(on_terminal read "$dir/flash.bin")"
rising_to_100 erase "$(on_terminal erase)"
[ -z "$(on_terminal --quiet burn "$dir/image.bin")" ] || { echo "--quiet printed"; exit 1; }
[ -z "$(ft burn "$dir/image.bin" 2>&1 >/dev/null)" ] || { echo "a bar without a terminal"; exit 1; }
echo "flashtool progress: ok"
