#!/usr/bin/env bash
# clang-tidy (.clang-tidy: the bugprone and performance checks) over the product code, its
# headers and its tests: archivers/, front/, archive/, picker/, platform/, program/. Fails on
# any finding, naming it. Takes the Linux build's compile commands (BUILD, default build/,
# configured here with CMAKE_EXPORT_COMPILE_COMMANDS; nothing needs to be built first).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$here/build}"
cmake -S "$here" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -p "$build" -j "${JOBS:-$(nproc)}" -quiet \
  "$here/(archivers|front|archive|picker|platform|program)/" >"$log" 2>&1 || status=$?
# A finding is a warning or error line that ends with its check's name; the same one from a
# header read by many files is named once.
findings="$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): .*\[[a-z0-9.,-]+\]$' |
  sort -u || true)"
if [ -n "$findings" ]; then
  printf '%s\n' "$findings" >&2
  echo "tidy: $(printf '%s\n' "$findings" | wc -l) findings (mend them, or NOLINT(check) with a comment saying why)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E 'error|Error' >&2 || true
  echo "tidy: clang-tidy failed (status $status)" >&2
  exit 1
fi
echo "tidy: no findings"
