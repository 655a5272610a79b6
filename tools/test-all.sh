#!/usr/bin/env bash
# Builds and tests everything: the native Linux build with AddressSanitizer and UndefinedBehaviorSanitizer
# and its tests, the shipped 32-bit Windows build and the checks of its export and import tables, and the
# 64-bit Windows build with its tests under wine64.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh all
# Wine keeps its prefix under the build tree: a fresh one for a fresh build tree.
export FWT_WINEPREFIX="${FWT_WINEPREFIX:-$PWD/build/wineprefix}"
for preset in default win32 win64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
