# Sourced by the run_*.sh scripts here: configures BUILD_DIR (default build-fuzz) with clang,
# AddressSanitizer, UBSan and the fuzz targets, and builds the one named.
#
#   fuzz_build TARGET [BUILD_DIR]      sets $root and $build
fuzz_build() {
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)
  build=${2:-$root/build-fuzz}
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
  flags="$flags -fno-omit-frame-pointer -g"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags -fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" >/dev/null
  cmake --build "$build" -j6 --target "$1"
}
