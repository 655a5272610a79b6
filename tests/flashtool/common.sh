# What the flashtool script tests share; sourced by a test run as SCRIPT FLASHTOOL [PROGRAM...] WORKDIR. Sets
# $flashtool and $dir (emptied first) and the helpers below; the camera lives in $dir/camera.
set -euo pipefail
flashtool=$1 dir=${!#}
rm -rf "$dir"
mkdir -p "$dir"

ft() { "$flashtool" --camera "$dir/camera" "$@"; }

expect() { # expect PATTERN OUTPUT: a line of OUTPUT matches the extended regular expression
  grep -qE -- "$1" <<<"$2" || { printf 'expected /%s/ in:\n%s\n' "$1" "$2"; exit 1; }
}

expect_text() { # expect_text TEXT OUTPUT: OUTPUT holds TEXT
  grep -qF -- "$1" <<<"$2" || { printf 'expected "%s" in:\n%s\n' "$1" "$2"; exit 1; }
}

fails() { # fails ARGS...: a non-zero exit with exactly one reason on standard error, which is printed
  local err
  if err=$(ft "$@" 2>&1 >/dev/null); then echo "flashtool $* succeeded"; exit 1; fi
  [ "$(grep -c '^flashtool: ' <<<"$err")" -eq 1 ] || { printf 'flashtool %s: not one reason:\n%s\n' "$*" "$err"; exit 1; }
  printf '%s\n' "$err"
}

refused() { # refused STATUS PATTERN ARGS...: exit status STATUS, standard error one line matching PATTERN
  local status=$1 pattern=$2 err code=0
  shift 2
  err=$(ft "$@" 2>&1 >/dev/null) || code=$?
  [ "$code" -eq "$status" ] || { printf 'flashtool %s: exit %d, not %d:\n%s\n' "$*" "$code" "$status" "$err"; exit 1; }
  [ "$(wc -l <<<"$err")" -eq 1 ] || { printf 'flashtool %s: not one line:\n%s\n' "$*" "$err"; exit 1; }
  expect "$pattern" "$err"
}

on_terminal() { # on_terminal ARGS...: what flashtool writes with its output and standard error on a terminal
  script -qec "$(printf '%q ' "$flashtool" --camera "$dir/camera" "$@")" /dev/null
}

json() { # json ARGS...: flashtool --json ARGS, checked by a JSON parser and printed as it parsed it
  ft --json "$@" | python3 -m json.tool
}
