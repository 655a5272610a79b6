#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need, if any are missing. Sourced by tools/demo.sh
# (the native build only) and tools/test-all.sh (everything). As root it installs them with apt-get; as
# another user it prints the exact command to run and stops.
#
# usage: tools/setup.sh [native|all]
set -euo pipefail

native=(cmake ninja-build g++ googletest libgtest-dev nlohmann-json3-dev libcli11-dev)
windows=(clang mingw-w64 binutils-mingw-w64 wine64 python3-pefile icoutils)
checks=(libclang-rt-14-dev valgrind) # the fuzz targets (with clang) and the valgrind run

case "${1:-all}" in
  native) wanted=("${native[@]}") ;;
  all) wanted=("${native[@]}" "${windows[@]}" "${checks[@]}") ;;
  *) echo "usage: $0 [native|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
