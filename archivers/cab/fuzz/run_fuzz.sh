#!/bin/sh
# Builds the cabinet reader's libFuzzer target with clang, AddressSanitizer and UBSan, seeds it
# with the test fixtures (stored, MSZIP, LZX, a set) and runs it.
#
#   archivers/cab/fuzz/run_fuzz.sh [RUNS] [BUILD_DIR] [JOBS]
#
# RUNS: executions (default 1000000); BUILD_DIR: its own build tree (default build-fuzz); JOBS:
# parallel fuzzing processes (default 1; RUNS is per process). Exits non-zero on a crash, leak
# or UB.
set -eu
RUNS=${1:-1000000}
BUILD=${2:-build-fuzz}
JOBS=${3:-1}
SRC=$(cd "$(dirname "$0")/../../.." && pwd)
FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -g -O1"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
cmake --build "$BUILD" -j6 --target cab_reader_fuzz >/dev/null
BUILD=$(cd "$BUILD" && pwd)
FUZZ=$(find "$BUILD" -name cab_reader_fuzz -type f -perm -u+x | head -n 1)
CORPUS=$BUILD/cab-fuzz-corpus
mkdir -p "$CORPUS"
cp "$SRC"/archivers/cab/tests/fixtures/*.cab "$CORPUS"/
cd "$BUILD"
"$FUZZ" -runs="$RUNS" -jobs="$JOBS" -workers="$JOBS" -max_len=65536 -rss_limit_mb=1024 \
  "$CORPUS" 2>&1 | grep -E "^#[0-9]+.*(DONE|pulse)|ERROR|SUMMARY" | tail -n 3
