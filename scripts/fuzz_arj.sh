#!/bin/sh
# Fuzzes the ARJ header reader and decoders (libFuzzer, AddressSanitizer, UBSan).
#
#   scripts/fuzz_arj.sh [RUNS_PER_JOB] [JOBS]     (defaults: 2500000 runs, 4 jobs = 10 million)
#
# Builds build-fuzz/ with clang and -DBRENVIK_FUZZ=ON, seeds a corpus with archives that arj
# makes (every method, a volume, a garbled member) and with their bare data parts, then runs the
# jobs in parallel. Any crash or sanitizer report stops a job and leaves crash-* files in
# build-fuzz/arj-fuzz/; the script then exits non-zero.
set -eu
RUNS=${1:-2500000}
JOBS=${2:-4}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-fuzz
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRENVIK_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j6 --target arj_fuzz
WORK=$BUILD/arj-fuzz
mkdir -p "$WORK/corpus" "$WORK/src/d"
cd "$WORK"
rm -f fuzz-*.log # the logs of this run only
python3 - "$WORK/src" <<'PY'
import os, random, sys
r = random.Random(5)
d = sys.argv[1]
words = ['arj', 'block', 'huffman', 'window', 'match', 'literal', '\n']
open(f'{d}/text.txt', 'w').write(' '.join(r.choice(words) for _ in range(6000)))
open(f'{d}/d/run.bin', 'wb').write(b'a' * 3000 + bytes(r.randrange(256) for _ in range(500)))
open(f'{d}/one', 'w').write('x')
PY
for m in 0 1 2 3 4; do
  (cd src && arj a -r -a1 -m$m -y "../corpus/m$m.arj" text.txt d one >/dev/null)
done
(cd src && arj a -m1 -gpw -y ../corpus/garbled.arj one >/dev/null)
(cd src && arj a -m1 -v10k -y ../vol.arj text.txt d >/dev/null) && cp vol.arj corpus/
# Bare data parts for the decoder: method byte, 3-byte original size, compressed bytes.
python3 - corpus <<'PY'
import struct, sys
d = sys.argv[1]
for m in range(1, 5):
    a = open(f'{d}/m{m}.arj', 'rb').read()
    p = 4 + struct.unpack_from('<H', a, 2)[0] + 4 + 2
    while a[p:p + 2] == b'\x60\xea':
        size = struct.unpack_from('<H', a, p + 2)[0]
        if size == 0:
            break
        h = a[p + 4:p + 4 + size]
        method, csize, osize = h[5], *struct.unpack_from('<II', h, 12)
        data = a[p + 4 + size + 6:p + 4 + size + 6 + csize]
        if method and osize < (1 << 20):
            open(f'{d}/part{m}-{p}', 'wb').write(bytes([method]) + osize.to_bytes(3, 'little') + data)
        p += 4 + size + 6 + csize
PY
status=0
"$BUILD/bin/arj_fuzz" -runs="$RUNS" -jobs="$JOBS" -workers="$JOBS" -max_len=65536 \
  -rss_limit_mb=2048 -timeout=20 corpus || status=$?
grep -h -E "^Done [0-9]+ runs|ERROR|SUMMARY" fuzz-*.log 2>/dev/null || true
exit $status
