#!/bin/sh
# Builds the RAR fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer and runs
# each for RUNS executions (default ten million) over JOBS processes, starting from the fixtures.
# Usage: archivers/rar/fuzz/run_fuzz.sh [build-folder]
set -eu
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$src/build-fuzz}
runs=${RUNS:-10000000}
jobs=${JOBS:-6}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -g -O1"
cmake -S "$src" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_rar5_reader fuzz_unpack50
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in fuzz_rar5_reader fuzz_unpack50; do
  work="$build/fuzz-$target"
  mkdir -p "$work/corpus"
  if [ "$target" = fuzz_rar5_reader ]; then
    cp "$src"/archivers/rar/tests/fixtures/*.rar "$src"/archivers/rar/tests/fixtures/*.sfx "$work/corpus/" 2>/dev/null || true
  else
    python3 "$src/archivers/rar/fuzz/seed_unpack50.py" "$src/archivers/rar/tests/fixtures" "$work/corpus"
  fi
  per=$((runs / jobs))
  start=$(date +%s)
  (cd "$work" && "$build/bin/$target" -jobs="$jobs" -workers="$jobs" -runs="$per" \
    -max_len=32768 -timeout=20 -rss_limit_mb=4096 -malloc_limit_mb=70000 corpus >/dev/null 2>&1) || true
  # Each job's log ends with its figures; a report of any sanitizer means a finding.
  total=0
  for log in "$work"/fuzz-*.log; do
    n=$(grep -o 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' || echo 0)
    total=$((total + n))
    if grep -q -E 'ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error:' "$log"; then
      echo "$target: FINDING in $log"; grep -m5 -E 'ERROR|runtime error' "$log"
    fi
  done
  echo "$target: $total executions in $jobs jobs, $(($(date +%s) - start)) s, corpus $(ls "$work/corpus" | wc -l) inputs"
done
