#!/bin/sh
# Builds the archivers' fuzz targets with clang (AddressSanitizer, UBSan, libFuzzer) and runs
# each for SECONDS (default 60). Not part of CI.
#   archivers/fuzz/run.sh [SECONDS]
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON
cmake --build "$build" -j6 --target fuzz_cmdline fuzz_lzh_scan fuzz_cab_layout fuzz_zip_old fuzz_cab_reader fuzz_name_evidence
for target in fuzz_cmdline fuzz_lzh_scan fuzz_cab_layout fuzz_zip_old fuzz_cab_reader fuzz_name_evidence; do
    corpus="$build/fuzz-corpus/$target"
    mkdir -p "$corpus"
    echo "== $target"
    "$build/bin/$target" -max_total_time="$seconds" -max_len=65536 "$corpus"
done
