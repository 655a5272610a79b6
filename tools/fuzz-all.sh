#!/usr/bin/env bash
# The long fuzz run: builds the fuzz preset and runs every libFuzzer target for SECONDS (default 300),
# two at a time, each from its seeds, its regression inputs and what earlier long runs found
# (build/fuzz/fuzz/long/TARGET, kept). Prints executions and crashes per target; a crash's input is left in
# build/fuzz/fuzz/artifacts. Exits non-zero when any target crashed.
#
# usage: tools/fuzz-all.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
tools/setup.sh all
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers
out=build/fuzz/fuzz
targets=(fuzz_image_layout fuzz_image_locators fuzz_world_file fuzz_camera_property fuzz_camera_hub
         fuzz_camera_filter_driver fuzz_launcher_kit fuzz_otp_spare_header)

run() { # run TARGET: one timed run, its log in $out/long/TARGET.log
  local t=$1 corpora=("$out/long/$1" "$out/seeds/$1")
  mkdir -p "$out/long/$t" "$out/artifacts"
  [ -d "fuzz/regressions/$t" ] && corpora+=("fuzz/regressions/$t")
  "build/fuzz/bin/$t" -max_total_time="$seconds" -max_len=70000 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$t-" "${corpora[@]}" >"$out/long/$t.log" 2>&1
}

rm -f "$out"/artifacts/*
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for t in "${targets[@]:i:2}"; do run "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || true; done
done

status=0
printf '%-28s %12s %8s\n' target executions crashes
for t in "${targets[@]}"; do
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$out/long/$t.log" | grep -oE '[0-9]+$' || echo 0)
  crashes=$(find "$out/artifacts" -name "$t-*" | wc -l)
  printf '%-28s %12s %8s\n' "$t" "$runs" "$crashes"
  [ "$crashes" -eq 0 ] || status=1
done
exit $status
