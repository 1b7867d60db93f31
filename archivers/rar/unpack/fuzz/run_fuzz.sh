#!/bin/sh
# Builds fuzz_unpack29 with clang, AddressSanitizer and UBSan and runs it.
# Usage: run_fuzz.sh [total runs] [workers]   (defaults: 10000000 runs, 6 workers)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build=${BUILD:-$root/build-fuzz}
runs=${1:-10000000}
workers=${2:-6}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DBRENVIK_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$workers" --target fuzz_unpack29
corpus=$build/fuzz_unpack29_corpus
python3 "$here/make_seeds.py" "$here/../tests/fixtures" "$corpus"
# One job per worker, each with its share of the runs; they share the corpus.
per=$((runs / workers + 1))
cd "$build"
"$build/bin/fuzz_unpack29" -jobs="$workers" -workers="$workers" \
  -runs="$per" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 "$corpus"
grep -h -E "stat::number_of_executed_units|ERROR|SUMMARY" "$build"/fuzz-*.log || true
