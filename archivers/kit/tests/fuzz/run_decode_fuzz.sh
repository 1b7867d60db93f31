#!/usr/bin/env bash
# Builds the bzip2 block decoder's fuzz target with clang, AddressSanitizer and UBSan, seeds it
# with a few shapes of input, and runs it.
#
#   archivers/kit/tests/fuzz/run_decode_fuzz.sh [SECONDS] [BUILD_DIR]   (default 300, build-fuzz)
set -euo pipefail
seconds=${1:-300}
source "$(dirname "$0")/build_fuzz.sh"
fuzz_build kit_bzip2_decode_fuzz "${2:-}"
seeds=$build/fuzz-seeds/bzip2-decode
mkdir -p "$seeds"
if [[ -z $(ls -A "$seeds") ]]; then
  # Byte 0 picks the level, byte 1 how many bits to flip, bytes 2-4 where; the low bit of
  # byte 2 keeps blocks whole up to 4 KiB only (past that they are made anew in pieces).
  { printf '\x08\x00abc'; head -c 20000 /dev/urandom | base64; } > "$seeds/text"
  { printf '\x00\x01\x10\x20\x30'; head -c 3000 /dev/urandom; } > "$seeds/random-one-flip"
  { printf '\x08\x02\x05\x06\x07'; printf 'aaaabbbbbcccccccccdddd%.0s' {1..200}; } > "$seeds/runs"
  { printf '\x03\x03\x40\x41\x42'; head -c 4000 /dev/zero; } > "$seeds/zeros"
fi
work=$build/fuzz-work/bzip2-decode
mkdir -p "$work"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/bin/kit_bzip2_decode_fuzz" "$work" "$seeds" \
  -max_total_time="$seconds" -max_len=300000 -rss_limit_mb=4096 -timeout=60
