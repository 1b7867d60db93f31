#!/bin/sh
# Fuzzes our LZH reader and decoders (libFuzzer, AddressSanitizer, UBSan).
#
#   scripts/fuzz_lzh.sh [SECONDS_PER_TARGET] [JOBS] [TARGETS...]
#       (defaults: 120 s, 2 jobs, all of lzs lz5 lh1 lh4 reader)
#
# Builds build-fuzz/ with clang and -DBRENVIK_FUZZ=ON, seeds each corpus with archives from
# archivers/lzh/tests/old_lzh.py (every method, every header level) or with their members' bare
# data, then runs the targets one after the other. Any crash or sanitizer report leaves crash-*
# files in build-fuzz/lzh-fuzz/ and makes the script exit non-zero.
set -eu
SECONDS_EACH=${1:-120}
JOBS=${2:-2}
[ $# -gt 2 ] && shift 2 || set --
TARGETS=${*:-lzs lz5 lh1 lh4 reader}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-fuzz
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRENVIK_FUZZ=ON >/dev/null
for t in $TARGETS; do cmake --build "$BUILD" -j6 --target "lzh_fuzz_$t"; done
WORK=$BUILD/lzh-fuzz
mkdir -p "$WORK/src"
cd "$WORK"
rm -f fuzz-*.log
python3 - "$WORK/src" <<'PY'
import random, sys
r = random.Random(7)
d = sys.argv[1]
words = [b'lzh', b'window', b'match', b'literal', b'  ', b'\n', b'\0\0\0']
open(f'{d}/text', 'wb').write(b'    ' + b''.join(r.choice(words) for _ in range(3000)))
open(f'{d}/bin', 'wb').write(bytes(r.randrange(256) for _ in range(3000)) + b'\xAA' * 500)
open(f'{d}/one', 'wb').write(b'x')
PY
GEN=$ROOT/archivers/lzh/tests/old_lzh.py
mkdir -p corpus-reader
for m in lzs lz5 lz4 lh1 lh4 lh5; do
  for lv in 0 1 2 2n; do
    python3 "$GEN" "corpus-reader/$m$lv.lzh" "$m:$lv:text:src/text" "$m:$lv:bin:src/bin" \
      "$m:$lv:one:src/one"
  done
done
# Bare data for the decoders: 3-byte original size, a variant byte, the compressed bytes.
python3 - "$WORK" <<'PY'
import os, struct, sys
w = sys.argv[1]
for m, variant in (('lzs', 0), ('lz5', 0), ('lh1', 0), ('lh4', 0), ('lh5', 1)):
    target = 'lh4' if m == 'lh5' else m
    os.makedirs(f'{w}/corpus-{target}', exist_ok=True)
    a = open(f'{w}/corpus-reader/{m}0.lzh', 'rb').read()
    p = 0
    while a[p] != 0:
        size = a[p] + 2
        packed, original = struct.unpack_from('<II', a, p + 7)
        data = a[p + size:p + size + packed]
        open(f'{w}/corpus-{target}/{m}-{p}', 'wb').write(
            original.to_bytes(3, 'little') + bytes([variant]) + data)
        p += size + packed
PY
status=0
for t in $TARGETS; do
  echo "== lzh_fuzz_$t"
  "$BUILD/bin/lzh_fuzz_$t" -max_total_time="$SECONDS_EACH" -jobs="$JOBS" -workers="$JOBS" \
    -max_len=65536 -rss_limit_mb=2048 -timeout=20 "corpus-$t" >/dev/null 2>&1 || status=$?
  # Each job's log ends with its run count.
  grep -h -E "^Done [0-9]+ runs|ERROR|SUMMARY" fuzz-*.log 2>/dev/null || true
  mkdir -p "logs-$t" && mv fuzz-*.log "logs-$t/" 2>/dev/null || true
done
exit $status
