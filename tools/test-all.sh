#!/usr/bin/env bash
# Builds and tests everything: the native Linux build with AddressSanitizer and UndefinedBehaviorSanitizer
# and its tests, the shipped 32-bit Windows build and the checks of its export and import tables and version
# resources, the 64-bit Windows build with its tests under wine64, the 64-bit Windows test build whose DLLs
# reach the virtual camera (camsim.dll) with its host programs under wine64, a short run of every fuzz
# target (a fixed number of inputs each; tools/fuzz-all.sh is the long run) and flashtool's script tests and
# the flashkit C example under valgrind in the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh all
# Wine keeps its prefix under the build tree: a fresh one for a fresh build tree.
export FWT_WINEPREFIX="${FWT_WINEPREFIX:-$PWD/build/wineprefix}"
for preset in default win32 win64 win64-sim; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
echo "== fuzz (smoke)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers
ctest --preset fuzz
echo "== valgrind"
cmake --preset release >/dev/null
cmake --build --preset release --target flashtool burn_with_serial
ctest --preset release -L valgrind
