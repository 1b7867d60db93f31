#!/usr/bin/env bash
# Builds the bzip2 encoder's round-trip fuzz target with clang, AddressSanitizer and UBSan,
# seeds it with a few shapes of input, and runs it.
#
#   archivers/kit/tests/fuzz/run_encode_fuzz.sh [SECONDS] [BUILD_DIR]   (default 300, build-fuzz)
set -euo pipefail
seconds=${1:-300}
source "$(dirname "$0")/build_fuzz.sh"
fuzz_build kit_bzip2_encode_fuzz "${2:-}"
seeds=$build/fuzz-seeds/bzip2-encode
mkdir -p "$seeds"
if [[ -z $(ls -A "$seeds") ]]; then
  head -c 3000 /dev/urandom > "$seeds/random"
  head -c 20000 /dev/urandom | base64 > "$seeds/text"
  printf 'aaaabbbbccccddddeeeeffffgggghhhh' > "$seeds/fours"
  { printf '\xb2\xff'; head -c 5000 /dev/urandom; } > "$seeds/tiled-random"
  printf '\xb2\x9fab' > "$seeds/tiled-ab"
  printf '\xb2\xe0zzzzzzzz' > "$seeds/tiled-run"
  head -c 5000 /dev/urandom > "$seeds/p"
  { cat "$seeds/p"; printf zx; cat "$seeds/p"; printf ax; } > "$seeds/repeat-past-wrap"
  rm "$seeds/p"
fi
work=$build/fuzz-work/bzip2-encode
mkdir -p "$work"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/bin/kit_bzip2_encode_fuzz" "$work" "$seeds" \
  -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=60
