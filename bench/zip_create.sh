#!/bin/sh
# ZIP creation before and after members were deflated on worker threads: zip32j.so (with its
# ZIP32.so) of two builds on the shared corpus (bench/make_corpus.py), beside Info-ZIP's
# `zip -r -q` at the same level (-6, the program's default), each pinned with taskset to 2 and
# to 15 cores, timed by hyperfine in one run per core count (median of 5 runs after a warm-up),
# with the archive sizes compared and every archive checked by `unzip -tq`.
#
#   bench/zip_create.sh BEFORE_BUILD AFTER_BUILD [WORK_DIR]
#
# BEFORE_BUILD and AFTER_BUILD each hold lib/brenvik/zip32j.so and ZIP32.so (e.g. a build of
# main: cmake --build <build> --target ZIP32 zip32j). WORK_DIR keeps the corpus between runs
# (default: a new folder under /tmp, removed at the end). Needs hyperfine, taskset, python3, zip
# and unzip. The thread count comes from the CPU affinity that taskset sets. CORES="0-1 0-14"
# (the default) and RUNS=5 choose the CPU sets and the runs.
set -eu

BEFORE=$(cd "$1" && pwd)/lib/brenvik/zip32j.so
AFTER=$(cd "$2" && pwd)/lib/brenvik/zip32j.so
for so in "$BEFORE" "$AFTER"; do
  [ -f "$so" ] || { echo "no $so" >&2; exit 2; }
done
if [ $# -ge 3 ]; then WORK=$3; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT
unset BRENVIK_THREADS
RUNS=${RUNS:-5}

CORPUS=$WORK/corpus
[ -d "$CORPUS" ] || python3 "$(dirname "$0")/make_corpus.py" "$CORPUS" >/dev/null
printf 'text/*\r\nbin/*\r\nrand/*\r\n\r\n' > "$WORK/list"

# The library loaded into a process and called once, as the program calls it.
CALL=$WORK/call.py
cat > "$CALL" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.Zip.restype = ctypes.c_int32
lib.Zip.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
sys.exit(0 if lib.Zip(0, sys.argv[2].encode(), ctypes.create_string_buffer(1), 0) == 0 else 1)
PY

medians() { # hyperfine's JSON -> "name median" lines
  python3 -c 'import json,sys
for r in json.load(open(sys.argv[1]))["results"]: print(r["command"], "%.2f" % r["median"])' "$1"
}

echo "corpus: $(du -sm "$CORPUS" | cut -f1) MiB, $(find "$CORPUS" -type f | wc -l) files; load before: $(cut -d' ' -f1 /proc/loadavg)"
for cores in ${CORES:-0-1 0-14}; do
  n=$(( ${cores#0-} + 1 ))
  hyperfine --runs "$RUNS" --warmup 1 --style none --export-json "$WORK/h.json" \
    --prepare "rm -f '$WORK/before.zip'" --prepare "rm -f '$WORK/after.zip'" \
    --prepare "rm -f '$WORK/peer.zip'" \
    -n before "taskset -c $cores python3 '$CALL' '$BEFORE' '-r -6 $WORK/before $CORPUS/ @$WORK/list'" \
    -n after "taskset -c $cores python3 '$CALL' '$AFTER' '-r -6 $WORK/after $CORPUS/ @$WORK/list'" \
    -n peer "cd '$CORPUS' && taskset -c $cores zip -r -q -6 '$WORK/peer.zip' text bin rand" \
    >/dev/null
  echo "$n cores (median of $RUNS):"
  medians "$WORK/h.json"
  for z in before after peer; do
    unzip -tq "$WORK/$z.zip" >/dev/null || { echo "unzip -t failed on $z.zip" >&2; exit 1; }
    echo "  $z.zip: $(stat -c %s "$WORK/$z.zip") bytes"
  done
  cp "$WORK/after.zip" "$WORK/after-$n.zip"
  # Peak memory of one run (GNU time: maximum resident set, the Python caller included).
  rm -f "$WORK/after.zip"
  /usr/bin/time -f "  after: peak %M KiB" taskset -c $cores python3 "$CALL" "$AFTER" \
    "-r -6 $WORK/after $CORPUS/ @$WORK/list"
done
# The archives keep access times: read once more by the warm-up, the files' times stay put.
cmp -s "$WORK/after-2.zip" "$WORK/after-15.zip" && echo "after: 2 and 15 cores give the same bytes" \
  || echo "after: 2 and 15 cores differ (access times stored? compare with zipcmp or zipinfo)" >&2
echo "load after: $(cut -d' ' -f1 /proc/loadavg)"
