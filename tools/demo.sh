#!/usr/bin/env bash
# The main job on the built-in virtual camera: build flashtool, make a sample firmware image, burn it with a
# progress bar, then show what the camera is and which firmware it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh native
cmake --preset release >/dev/null
cmake --build --preset release --target flashtool
flashtool=build/release/bin/flashtool
"$flashtool" image new build/sample.bin
"$flashtool" burn build/sample.bin
"$flashtool" info
"$flashtool" version
