#!/usr/bin/env bash
# Every C and C++ file git tracks is as clang-format (.clang-format) would lay it out; the
# files that are not are named with clang-format's own report. Run by scripts/test.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
if ! git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; then
  echo "check_format: run clang-format -i on the files above" >&2
  exit 1
fi
echo "check_format: every C and C++ file is formatted"
