#!/bin/sh
# Builds the record reader's libFuzzer target with clang, AddressSanitizer and
# UBSan, seeds it with small archives of both methods and runs it.
#
#   archivers/bga/fuzz/run_fuzz.sh [RUNS] [BUILD_DIR] [JOBS]
#
# RUNS: executions (default 1000000); BUILD_DIR: its own build tree (default
# build-fuzz); JOBS: parallel fuzzing processes (default 1; RUNS is per process).
# Prints libFuzzer's last status line; exits non-zero on a crash, leak or UB.
set -eu
RUNS=${1:-1000000}
BUILD=${2:-build-fuzz}
JOBS=${3:-1}
SRC=$(cd "$(dirname "$0")/../../.." && pwd)
FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -g -O1"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
cmake --build "$BUILD" -j6 --target bga_reader_fuzz >/dev/null
BUILD=$(cd "$BUILD" && pwd)
FUZZ=$(find "$BUILD" -name bga_reader_fuzz -type f -perm -u+x | head -n 1)

CORPUS=$BUILD/bga-fuzz-corpus
mkdir -p "$CORPUS"
python3 - "$CORPUS" <<'PY'
import bz2, os, struct, sys, zlib
out = sys.argv[1]
def record(method, folder, name, content, how):
    if how == 'stored':
        data, comp = content, 0
    elif method == b'BZ2\0':
        data, comp = bz2.compress(content, 9), 1
    else:
        c = zlib.compressobj(6, zlib.DEFLATED, {'raw': -15, 'zlib': 15, 'gzip': 31}[how])
        data, comp = c.compress(content) + c.flush(), 1
    f, n = folder.encode('cp932'), name.encode('cp932')
    body = method + struct.pack('<IIHHBBHHH', len(data), len(content), 0x5A21, 0x6000,
                                0x10 if not name else 0x20, 0, comp, len(f), len(n)) + f + n
    return struct.pack('<I', sum(body) & 0xFFFFFFFF) + body + data
text = b'the quick brown fox jumps over the lazy dog\n' * 40
seeds = {
    'gza': record(b'GZIP', 'docs\\', 'a.txt', text, 'raw') + record(b'GZIP', 'docs\\', '', b'', 'stored'),
    'bza': record(b'BZ2\0', '', 'b.txt', text, 'bz2') + record(b'BZ2\0', '日本\\', 'ソ.txt', b'x', 'stored'),
    'zlib': record(b'GZIP', '', 'z.txt', text, 'zlib'),
    'gzip': record(b'GZIP', '', 'g.txt', text, 'gzip'),
}
for k, v in seeds.items():
    open(os.path.join(out, k), 'wb').write(v)
PY
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ "$JOBS" -gt 1 ]; then
  # Each job writes fuzz-N.log in the working folder: the build tree's.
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
