#!/usr/bin/env bash
# Fails when a Windows binary imports a DLL that is neither one of the Windows system DLLs listed below nor
# one of our own DLLs named for that binary: a shipped binary must load on a bare Windows, and link only the
# libraries it is meant to (flashcore links usbgate; flashkit and fwcarrier link none of ours).
# usage: check_imports.sh OBJDUMP BINARY[:OWN_DLL[,OWN_DLL...]]...
set -euo pipefail
# DLL names compare without regard to case, as Windows loads them.
system_dlls="kernel32.dll msvcrt.dll ole32.dll oleaut32.dll setupapi.dll comctl32.dll advapi32.dll"
objdump=$1
shift
status=0
for argument in "$@"; do
  binary=${argument%%:*}
  own=""
  if [[ $argument == *:* ]]; then own=${argument#*:}; fi
  allowed=" ${system_dlls} ${own//,/ } "
  allowed=${allowed,,}
  imports=$("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
  refused=""
  for dll in $imports; do
    if [[ $allowed != *" ${dll,,} "* ]]; then refused="$refused $dll"; fi
  done
  if [[ -n $refused ]]; then
    echo "$(basename "$binary") imports DLLs outside its list:$refused"
    status=1
  else
    echo "$(basename "$binary"): imports $(echo "$imports" | tr '\n' ' ')"
  fi
done
exit $status
