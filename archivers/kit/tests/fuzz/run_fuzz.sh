#!/usr/bin/env bash
# Builds the bzip2 block reader's fuzz target with clang, AddressSanitizer and UBSan, seeds
# it with files made by bzip2, lbzip2 and our own writer, and runs it.
#
#   archivers/kit/tests/fuzz/run_fuzz.sh [SECONDS] [BUILD_DIR]     (default 300, build-fuzz)
set -euo pipefail
seconds=${1:-300}
source "$(dirname "$0")/build_fuzz.sh"
fuzz_build kit_bzip2_blocks_fuzz "${2:-}"
seeds=$build/fuzz-seeds/bzip2
mkdir -p "$seeds"
if [[ -z $(ls -A "$seeds") ]]; then
  for n in 0 1 100 5000 120000; do
    head -c "$n" /dev/urandom | base64 > "$seeds/in$n"
    bzip2 -9 -c "$seeds/in$n" > "$seeds/bz9-$n.bz2"
    bzip2 -1 -c "$seeds/in$n" > "$seeds/bz1-$n.bz2"
    lbzip2 -9 -c "$seeds/in$n" > "$seeds/lb-$n.bz2"
    rm "$seeds/in$n"
  done
  cat "$seeds/bz9-100.bz2" "$seeds/bz1-5000.bz2" > "$seeds/two-streams.bz2"
fi
work=$build/fuzz-work/bzip2
mkdir -p "$work"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/bin/kit_bzip2_blocks_fuzz" "$work" "$seeds" \
  -max_total_time="$seconds" -max_len=200000 -rss_limit_mb=4096 -timeout=30
