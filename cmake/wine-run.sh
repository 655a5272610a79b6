#!/usr/bin/env bash
# Runs one Windows test program under wine64, in the prefix FWT_WINEPREFIX names (without it, one prefix per
# user in the temporary directory).
set -e
prefix_root=${FWT_WINEPREFIX:-${TMPDIR:-/tmp}/fwt-wineprefix-$(id -u)}
export WINEPREFIX=$prefix_root
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
if [ ! -d "$WINEPREFIX" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
fi
# Keep one wine server up between the test programs of a run (it ends 30 s after the last one), so a program
# never starts while the previous one's server is shutting down.
"$wineserver" -p30 >/dev/null 2>&1 </dev/null || true
# Start the prefix's system processes (services, device manager) detached from this program's output too:
# started by the program itself, they would hold its output open, and CTest would wait for them until the
# server ends. With the processes already up this returns at once.
"$wine" wineboot </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
