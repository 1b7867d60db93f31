#!/usr/bin/env bash
# Builds one libFuzzer target of the archivers in build-fuzz/ (clang, AddressSanitizer, UBSan,
# -DBRENVIK_FUZZ=ON), seeds it, runs it, and prints how many inputs it ran. Not part of CI.
#
#   scripts/fuzz.sh TARGET [SECONDS|RUNS]    e.g. arj_fuzz 300s, arj_fuzz 10000000 (default 60s)
#   scripts/fuzz.sh --list                   the targets
#
# JOBS (default 1): fuzzing processes side by side on one corpus; RUNS is their total.
# BUILD_DIR (default build-fuzz in the checkout).
# The corpus grows in BUILD_DIR/fuzz-corpus/TARGET from run to run; the seeds are made afresh in
# BUILD_DIR/fuzz-seeds/TARGET; logs and any finding's input land in BUILD_DIR/fuzz-work/TARGET.
# Exits 1 on a finding: a crash, a sanitizer's report, a leak, a timeout, running out of memory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# One line a target: its name | its seed step | libFuzzer's options | ASAN_OPTIONS added.
# The seed step runs in the checkout with the seed folder as its last argument ("-": no seeds).
# A new target gets its line here (and its brenvik_fuzz_target in its room's CMakeLists.txt).
targets() {
  cat <<'EOF'
fuzz_cmdline          | -                                                       | -max_len=65536 |
fuzz_lzh_scan         | cp archivers/lzh/tests/fixtures/*.lzh                   | -max_len=65536 |
fuzz_cab_layout       | cp archivers/cab/tests/fixtures/*.cab                   | -max_len=65536 |
fuzz_cab_reader       | cp archivers/cab/tests/fixtures/*.cab                   | -max_len=65536 |
fuzz_name_evidence    | cp archivers/lzh/tests/fixtures/*.lzh                   | -max_len=65536 |
lzh_fuzz_reader       | archivers/lzh/fuzz/seeds.sh reader                      | -max_len=65536 -rss_limit_mb=2048 -timeout=20 |
lzh_fuzz_lzs          | archivers/lzh/fuzz/seeds.sh lzs                         | -max_len=65536 -rss_limit_mb=2048 -timeout=20 |
lzh_fuzz_lz5          | archivers/lzh/fuzz/seeds.sh lz5                         | -max_len=65536 -rss_limit_mb=2048 -timeout=20 |
lzh_fuzz_lh1          | archivers/lzh/fuzz/seeds.sh lh1                         | -max_len=65536 -rss_limit_mb=2048 -timeout=20 |
lzh_fuzz_lh4          | archivers/lzh/fuzz/seeds.sh lh4                         | -max_len=65536 -rss_limit_mb=2048 -timeout=20 |
fuzz_zip_old          | archivers/zip/fuzz/seeds.sh                             | -max_len=65536 |
kit_bzip2_blocks_fuzz | archivers/kit/tests/fuzz/seeds.sh blocks                | -max_len=200000 -rss_limit_mb=4096 -timeout=30 |
kit_bzip2_encode_fuzz | archivers/kit/tests/fuzz/seeds.sh encode                | -max_len=65536 -rss_limit_mb=4096 -timeout=60 |
kit_bzip2_decode_fuzz | archivers/kit/tests/fuzz/seeds.sh decode                | -max_len=300000 -rss_limit_mb=4096 -timeout=60 |
bga_reader_fuzz       | python3 archivers/bga/fuzz/seeds.py                     | -max_len=65536 |
sfx_payload_fuzz      | archivers/sfx/fuzz/seeds.sh                             | -max_len=65536 |
arj_fuzz              | archivers/arj/fuzz/seeds.sh                             | -max_len=65536 -rss_limit_mb=2048 -timeout=20 |
fuzz_rar5_reader      | cp archivers/rar/tests/fixtures/*.rar archivers/rar/tests/fixtures/*.sfx | -max_len=32768 -timeout=20 -rss_limit_mb=4096 -malloc_limit_mb=70000 | allocator_may_return_null=1
fuzz_unpack50         | python3 archivers/rar/fuzz/seed_unpack50.py archivers/rar/tests/fixtures | -max_len=32768 -timeout=20 -rss_limit_mb=4096 -malloc_limit_mb=70000 | allocator_may_return_null=1
rar4_archive_fuzz     | cp archivers/rar/rar4/tests/fixtures/*.rar              | -max_len=65536 -timeout=10 -rss_limit_mb=2048 |
unpack_old_fuzz       | python3 archivers/rar/rar4/fuzz/seeds_old.py archivers/rar/rar4/tests/fixtures | -max_len=65536 -timeout=10 -rss_limit_mb=2048 |
fuzz_unpack29         | python3 archivers/rar/unpack/fuzz/make_seeds.py archivers/rar/unpack/tests/fixtures | -max_len=65536 -rss_limit_mb=2048 -timeout=20 |
EOF
}

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  printf '%s' "${s%"${s##*[![:space:]]}"}"
}

usage() {
  echo "usage: scripts/fuzz.sh TARGET [SECONDS|RUNS]   (e.g. 300s or 10000000)" >&2
  echo "       scripts/fuzz.sh --list" >&2
  exit 2
}

[ $# -ge 1 ] || usage
if [ "$1" = --list ]; then
  targets | while IFS='|' read -r name _; do trim "$name"; echo; done
  exit 0
fi
target=$1
limit=${2:-60s}
jobs=${JOBS:-1}
[[ $limit =~ ^[0-9]+s?$ && $jobs =~ ^[1-9][0-9]*$ ]] || usage

seed='' options='' asan='' found=''
while IFS='|' read -r name s o a; do
  if [ "$(trim "$name")" = "$target" ]; then
    seed=$(trim "$s") options=$(trim "$o") asan=$(trim "$a") found=1
  fi
done < <(targets)
if [ -z "$found" ]; then
  echo "fuzz.sh: no target '$target'; scripts/fuzz.sh --list names them" >&2
  exit 2
fi

build=${BUILD_DIR:-$root/build-fuzz}
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
flags="$flags -fno-omit-frame-pointer -g"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j"${BUILD_JOBS:-8}" --target "$target" >/dev/null
build=$(cd "$build" && pwd)
program=$build/bin/$target
[ -x "$program" ] || program=$(find "$build" -name "$target" -type f -perm -u+x | head -n 1)

corpus=$build/fuzz-corpus/$target
seeds=$build/fuzz-seeds/$target
work=$build/fuzz-work/$target
rm -rf "$seeds" "$work"
mkdir -p "$corpus" "$seeds" "$work"
if [ "$seed" != - ]; then
  (cd "$root" && bash -c "$seed \"\$1\"" seed "$seeds")
fi

if [[ $limit == *s ]]; then
  run_limit=(-max_total_time="${limit%s}")
else
  run_limit=(-runs=$(((limit + jobs - 1) / jobs)))
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${asan:+:$asan}"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
start=$(date +%s)
# shellcheck disable=SC2086 # the options are words
if [ "$jobs" -gt 1 ]; then
  # Each job writes fuzz-N.log in the working folder.
  (cd "$work" && "$program" -jobs="$jobs" -workers="$jobs" "${run_limit[@]}" $options \
    -print_final_stats=1 -artifact_prefix="$work/" "$corpus" "$seeds" >"$work/jobs.log" 2>&1) ||
    status=$?
else
  (cd "$work" && "$program" "${run_limit[@]}" $options -print_final_stats=1 \
    -artifact_prefix="$work/" "$corpus" "$seeds" >"$work/fuzz-0.log" 2>&1) || status=$?
fi
seconds=$(($(date +%s) - start))

executions=0
for log in "$work"/fuzz-*.log; do
  [ -f "$log" ] || continue
  n=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  executions=$((executions + ${n:-0}))
done
echo "$target: $executions executions in $jobs job(s), $seconds s, corpus $(ls "$corpus" | wc -l) inputs"

report='ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:'
artifacts=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o \
  -name 'timeout-*' -o -name 'oom-*' \) | sort)
if [ "$status" -ne 0 ] || [ -n "$artifacts" ] || grep -q -E "$report" "$work"/*.log; then
  echo "$target: FINDING (exit status $status); logs in $work"
  grep -h -m 5 -E "$report|SUMMARY" "$work"/*.log || true
  [ -z "$artifacts" ] || printf 'input: %s\n' $artifacts
  exit 1
fi
