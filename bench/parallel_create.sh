#!/bin/sh
# LZH creation before and after members were coded on worker threads: Unlha32.so of two builds
# on the shared corpus (bench/make_corpus.py), each pinned with taskset to 2 and to 15 cores,
# timed by hyperfine (median of 5 runs), with the archive sizes compared.
#
#   bench/parallel_create.sh BEFORE_BUILD AFTER_BUILD [WORK_DIR]
#
# BEFORE_BUILD and AFTER_BUILD each hold lib/brenvik/Unlha32.so, e.g. a build of the commit
# before the change (git worktree add /tmp/before <commit>; cmake -S /tmp/before -B
# /tmp/before/build -DCMAKE_BUILD_TYPE=RelWithDebInfo; cmake --build /tmp/before/build --target
# Unlha32) and this tree's build. WORK_DIR keeps the corpus between runs (default: a new folder
# under /tmp, removed at the end). Needs hyperfine, taskset, python3 and lha (lhasa).
# The thread count comes from the CPU affinity that taskset sets (BRENVIK_THREADS unset).
set -eu

BEFORE=$(cd "$1" && pwd)/lib/brenvik/Unlha32.so
AFTER=$(cd "$2" && pwd)/lib/brenvik/Unlha32.so
for so in "$BEFORE" "$AFTER"; do
  [ -f "$so" ] || { echo "no $so" >&2; exit 2; }
done
if [ $# -ge 3 ]; then WORK=$3; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT
unset BRENVIK_THREADS

CORPUS=$WORK/corpus
[ -d "$CORPUS" ] || python3 "$(dirname "$0")/make_corpus.py" "$CORPUS"
printf 'text/*\r\nbin/*\r\nrand/*\r\n\r\n' > "$WORK/list"

# The library loaded into a process and called once, as the program calls it.
CALL=$WORK/call.py
cat > "$CALL" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.Unlha.restype = ctypes.c_int32
lib.Unlha.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
sys.exit(0 if lib.Unlha(0, sys.argv[2].encode(), ctypes.create_string_buffer(1), 0) == 0 else 1)
PY

median() { # hyperfine's JSON -> median seconds
  python3 -c 'import json,sys; print("%.2f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"
}

echo "corpus: $(du -sm "$CORPUS" | cut -f1) MiB, $(find "$CORPUS" -type f | wc -l) files; load before: $(cut -d' ' -f1 /proc/loadavg)"
echo '| build | cores | median wall | archive bytes |'
echo '|---|---|---|---|'
for cores in 0-1 0-14; do
  n=$(( ${cores#0-} + 1 ))
  for which in before after; do
    so=$BEFORE; [ "$which" = after ] && so=$AFTER
    out=$WORK/$which-$n
    hyperfine --runs 5 --warmup 1 --style none --export-json "$WORK/h.json" \
      --prepare "rm -f '$out.lzh'" \
      "taskset -c $cores python3 '$CALL' '$so' 'u -a1 -r2 -x1 -l1 -jp1 -o2 -jm2 $out $CORPUS/ @$WORK/list'" \
      >/dev/null
    lha t "$out.lzh" >/dev/null || { echo "lha t failed on $out.lzh" >&2; exit 1; }
    echo "| $which | $n | $(median "$WORK/h.json") s | $(stat -c %s "$out.lzh") |"
  done
done
cmp -s "$WORK/after-2.lzh" "$WORK/after-15.lzh" && echo "after: 2 and 15 cores give the same bytes" \
  || { echo "after: 2 and 15 cores differ" >&2; exit 1; }
echo "load after: $(cut -d' ' -f1 /proc/loadavg)"
