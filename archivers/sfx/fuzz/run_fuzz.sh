#!/bin/sh
# Builds the self-extracting stub's payload reader and its window lines as a libFuzzer target
# with clang, AddressSanitizer and UBSan, seeds it with small archives of the five formats and
# runs it.
#
#   archivers/sfx/fuzz/run_fuzz.sh [RUNS] [BUILD_DIR] [JOBS]
#
# RUNS: executions (default 1000000, per process); BUILD_DIR: its own build tree (default
# build-fuzz); JOBS: parallel fuzzing processes (default 1).
# Prints libFuzzer's last status lines; exits non-zero on a crash, leak or UB.
set -eu
RUNS=${1:-1000000}
BUILD=${2:-build-fuzz}
JOBS=${3:-1}
SRC=$(cd "$(dirname "$0")/../../.." && pwd)
FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -g -O1"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
cmake --build "$BUILD" -j6 --target sfx_payload_fuzz >/dev/null
BUILD=$(cd "$BUILD" && pwd)
FUZZ=$(find "$BUILD" -name sfx_payload_fuzz -type f -perm -u+x | head -n 1)

# Seeds: the format byte, then a small archive made by an independent tool.
CORPUS=$BUILD/sfx-fuzz-corpus
mkdir -p "$CORPUS"
SEEDS=$(mktemp -d)
trap 'rm -rf "$SEEDS"' EXIT
(cd "$SEEDS" && mkdir -p d/sub && printf 'hello hello hello\n' > d/a.txt && : > d/sub/e &&
  zip -qr s.zip d && gcab -c s.cab d/a.txt >/dev/null 2>&1 || true)
# LZH cannot be made by a tool here: the LZH library's test fixtures (libarchive's, small).
for f in "$SRC"/archivers/lzh/tests/fixtures/test_read_format_lha_header0.lzh \
         "$SRC"/archivers/lzh/tests/fixtures/test_read_format_lha_lh6.lzh; do
  [ -f "$f" ] && cp "$f" "$SEEDS/$(basename "$f")"
done
python3 - "$CORPUS" "$SEEDS" <<'PY'
import os, struct, sys, zlib
out, seeds = sys.argv[1], sys.argv[2]
def put(name, tag, data):
    open(os.path.join(out, name), 'wb').write(bytes([tag]) + data)
lzh = [n for n in os.listdir(seeds) if n.endswith('.lzh')]
for name, tag in [('s.zip', 5), ('s.cab', 2)] + [(n, 1) for n in lzh]:
    p = os.path.join(seeds, name)
    if os.path.exists(p):
        put(name, tag, open(p, 'rb').read())
text = b'the quick brown fox jumps over the lazy dog\n' * 20
c = zlib.compressobj(6, zlib.DEFLATED, -15)
data = c.compress(text) + c.flush()
body = b'GZIP' + struct.pack('<IIHHBBHHH', len(data), len(text), 0x5A21, 0x6000, 0x20, 0, 1,
                             5, 5) + b'docs\\a.txt' + data
put('gza', 3, struct.pack('<I', sum(body) & 0xFFFFFFFF) + body)
# Lines of the window's conversation.
put('lines', 0xFF, 'title\t資料.run\nchoose\t/tmp/a\\tb\nprogress\t1\t2\tm\\n\nend\tok\tx\\\\\n'.encode())
# A whole program file: a prefix, the archive, the trailer.
z = open(os.path.join(seeds, 's.zip'), 'rb').read() if os.path.exists(os.path.join(seeds, 's.zip')) else b''
if z:
    trailer = struct.pack('<QQIHH', 8, len(z), zlib.crc32(z), 1, 32) + b'BrvkSFX1'
    put('program', 0, b'\x7fELF1234' + z + trailer)
PY
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ "$JOBS" -gt 1 ]; then
  cd "$BUILD"
  rm -f fuzz-*.log
  status=0
  "$FUZZ" "$CORPUS" -runs="$RUNS" -jobs="$JOBS" -workers="$JOBS" -max_len=65536 \
    -print_final_stats=1 >/dev/null 2>&1 || status=$?
  for log in fuzz-*.log; do
    echo "$log: $(grep -E '^Done|ERROR|SUMMARY' "$log" | head -n 3)"
  done
  exit $status
else
  "$FUZZ" "$CORPUS" -runs="$RUNS" -max_len=65536 -print_final_stats=1 2>&1 | tail -n 25
fi
