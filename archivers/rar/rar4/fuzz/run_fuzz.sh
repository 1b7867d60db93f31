#!/bin/sh
# Builds the RAR 1.5-4.x fuzz targets with clang (ASan + UBSan) and runs each for RUNS
# executions in total over JOBS parallel jobs, seeded from the test fixtures.
# Usage: archivers/rar/rar4/fuzz/run_fuzz.sh [build-dir]   (RUNS, JOBS from the environment)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build=${1:-$root/build-fuzz}
runs=${RUNS:-10000000}
jobs=${JOBS:-4}
per_job=$(( (runs + jobs - 1) / jobs ))

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j6 --target rar4_archive_fuzz unpack_old_fuzz

fixtures=$here/../tests/fixtures
work=$build/fuzz-rar4
mkdir -p "$work/archive" "$work/old"
cp "$fixtures"/*.rar "$work/archive/" 2>/dev/null || true
# Decoder seeds: the packed data of the RAR 1.5 member and the old-style comments.
python3 - "$fixtures" "$work/old" <<'PY'
import sys, os
src, dst = sys.argv[1], sys.argv[2]
for name, at, n, head in (("rar15-comment.rar", 0x7b, 7, b"\x00\x00\x02"),
                          ("rar15-comment.rar", 0x21, 18, b"\x00\x00\x04"),
                          ("rar202-comment-nopsw.rar", 0x21, 25, b"\x01\x00\x03")):
    data = open(os.path.join(src, name), "rb").read()[at:at + n]
    open(os.path.join(dst, "%s-%x" % (name, at)), "wb").write(head + data)
PY

for target in rar4_archive_fuzz unpack_old_fuzz; do
  corpus=$work/archive
  [ "$target" = unpack_old_fuzz ] && corpus=$work/old
  log=$work/$target.log
  (cd "$work" && "$build/bin/$target" -jobs="$jobs" -workers="$jobs" -runs="$per_job" \
      -max_len=65536 -timeout=10 -rss_limit_mb=2048 "$corpus" >"$log" 2>&1) || true
  total=0
  for f in "$work"/fuzz-*.log; do
    n=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$f" | tail -1)
    total=$(( total + ${n:-0} ))
  done
  crashes=$(ls "$work" | grep -c -E '^(crash|leak|timeout|oom|slow-unit)-' || true)
  reports=$(cat "$work"/fuzz-*.log | grep -c -E 'ERROR: |runtime error' || true)
  echo "$target: $total executions, $crashes crash/leak/timeout/oom files, $reports reports"
  mkdir -p "$work/logs-$target"
  mv "$work"/fuzz-*.log "$work/logs-$target/" 2>/dev/null || true
done
