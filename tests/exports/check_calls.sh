#!/usr/bin/env bash
# Fails when code of a Windows binary calls address 0: the optimiser emits such a call where it proved that a
# virtual call can only reach a pure virtual function, as with a COM interface it believes no class of the
# program implements. The shipped i686 binaries cannot run here, so this is read from their code. The static
# C++ run-time's transactional-memory clones (_ZGTt..., _txnal_...) call weak hooks that are absent and never
# reached; they are left out.
# usage: check_calls.sh OBJDUMP BINARY...
set -euo pipefail
objdump=$1
shift
status=0
for binary in "$@"; do
  callers=$("$objdump" -d "$binary" | awk '
    /^[0-9a-f]+ <.*>:$/ { function_name = $2 }
    /call +0 </ && function_name !~ /GTt|_txnal_/ { print function_name }' | sort -u)
  if [ -n "$callers" ]; then
    echo "$(basename "$binary") calls address 0 in:"
    echo "$callers"
    status=1
  else
    echo "$(basename "$binary"): no call to address 0"
  fi
done
exit $status
