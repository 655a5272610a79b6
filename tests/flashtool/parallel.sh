#!/usr/bin/env bash
# Eight flashtool runs at once on one virtual camera (serial number writes, burns and reads): each either
# does its work or stops at once with "camera busy", and the flash afterwards holds the image with the serial
# number of the last writer that won, undamaged.
# usage: parallel.sh FLASHTOOL WORKDIR
source "$(dirname "$0")/common.sh"

ft image new "$dir/image.bin" >/dev/null
ft burn "$dir/image.bin" --serial PAR-0000 >/dev/null
runs=("serial set PAR-0001" "burn $dir/image.bin --serial PAR-0002" "serial set PAR-0003" "read $dir/read4.bin"
  "serial set PAR-0005" "burn $dir/image.bin --serial PAR-0006" "serial set PAR-0007" "read $dir/read8.bin")
for i in "${!runs[@]}"; do
  # shellcheck disable=SC2086 # the words of a run are its arguments
  (ft ${runs[$i]} >"$dir/out$i" 2>"$dir/err$i" && echo 0 >"$dir/status$i" || echo $? >"$dir/status$i") &
done
wait
serials=(PAR-0000)
for i in "${!runs[@]}"; do
  status=$(cat "$dir/status$i")
  if [ "$status" -eq 0 ]; then
    [[ ${runs[$i]} == read* ]] || serials+=("$(grep -oE 'PAR-[0-9]{4}' <<<"${runs[$i]}")")
  else
    [ "$status" -eq 1 ] && [ "$(wc -l <"$dir/err$i")" -eq 1 ] && grep -q '^flashtool: camera busy' "$dir/err$i" ||
      { printf 'flashtool %s: exit %s:\n%s\n' "${runs[$i]}" "$status" "$(cat "$dir/err$i")"; exit 1; }
  fi
done
# Whichever run came last, the flash holds the image stamped with one of the serial numbers written.
serial=$(ft serial get)
printf '%s\n' "${serials[@]}" | grep -qx -- "$serial" || { echo "the flash holds $serial, written by no run"; exit 1; }
ft verify "$dir/image.bin" --serial "$serial" >/dev/null

# While another process holds the camera's directory, a run stops at once with one line and changes nothing.
status=0
flock -n -E 99 "$dir/camera" "$flashtool" --camera "$dir/camera" serial set HELD-0001 >/dev/null 2>"$dir/held" ||
  status=$?
[ "$status" -eq 1 ] && [ "$(wc -l <"$dir/held")" -eq 1 ] &&
  grep -q "^flashtool: camera busy: the virtual camera in .*camera is in use by another process$" "$dir/held" ||
  { printf 'a run beside the lock holder: exit %s:\n%s\n' "$status" "$(cat "$dir/held")"; exit 1; }
[ "$(ft serial get)" = "$serial" ]
echo "flashtool runs in parallel: ok"
