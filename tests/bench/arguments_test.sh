#!/usr/bin/env bash
# A benchmark given a mistyped count or duration stops with exit code 2 and a message, before
# it starts any work.
#   arguments_test.sh BENCHMARK "ARGS" ...   (each case's arguments split at spaces; leading
#                                              NAME=VALUE words go to its environment)
# BENCHMARK empty or missing: this build tree does not build it (the sanitizer trees build only
# their test programs), and the test is skipped.
set -uo pipefail
bench=$1
shift
[ -n "$bench" ] && [ -x "$bench" ] || { echo "the benchmark is not built in this tree: ${bench:-none}"; exit 77; }
failed=0
for args in "$@"; do
  read -ra words <<<"$args"
  vars=()
  while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
    vars+=("${words[0]}")
    words=("${words[@]:1}")
  done
  err=$(timeout 60 env "${vars[@]}" "$bench" "${words[@]}" 2>&1 >/dev/null)
  code=$?
  if [ "$code" != 2 ] || [ -z "$err" ]; then
    echo "FAIL $(basename "$bench") $args: exit code $code, message \"$err\" (want 2 and a message)"
    failed=1
  else
    echo "ok   $(basename "$bench") $args: $err"
  fi
done
exit "$failed"
