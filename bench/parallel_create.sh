#!/bin/sh
# LZH and CAB creation before and after they were coded on worker threads: Unlha32.so and
# cab32.so of two builds on the shared corpus (bench/make_corpus.py), each pinned with taskset
# to 2 and to 15 cores, timed by hyperfine (median of 5 runs), with the archive sizes compared;
# for CAB also `gcab -c -z` as the peer.
#
#   bench/parallel_create.sh BEFORE_BUILD AFTER_BUILD [WORK_DIR]
#
# FORMATS="lzh cab" (the default) chooses what is measured.
# BEFORE_BUILD and AFTER_BUILD each hold lib/brenvik/Unlha32.so and cab32.so, e.g. a build of the commit
# before the change (git worktree add /tmp/before <commit>; cmake -S /tmp/before -B
# /tmp/before/build -DCMAKE_BUILD_TYPE=RelWithDebInfo; cmake --build /tmp/before/build --target
# Unlha32) and this tree's build. WORK_DIR keeps the corpus between runs (default: a new folder
# under /tmp, removed at the end). Needs hyperfine, taskset, python3, lha (lhasa), gcab and
# cabextract.
# The thread count comes from the CPU affinity that taskset sets (BRENVIK_THREADS unset).
set -eu

BEFORE_LIB=$(cd "$1" && pwd)/lib/brenvik
AFTER_LIB=$(cd "$2" && pwd)/lib/brenvik
FORMATS=${FORMATS:-lzh cab}
for f in $FORMATS; do
  so=Unlha32.so; [ "$f" = cab ] && so=cab32.so
  for lib in "$BEFORE_LIB" "$AFTER_LIB"; do
    [ -f "$lib/$so" ] || { echo "no $lib/$so" >&2; exit 2; }
  done
done
if [ $# -ge 3 ]; then WORK=$3; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT
unset BRENVIK_THREADS

CORPUS=$WORK/corpus
[ -d "$CORPUS" ] || python3 "$(dirname "$0")/make_corpus.py" "$CORPUS"
printf 'text/*\r\nbin/*\r\nrand/*\r\n\r\n' > "$WORK/list"

# The library loaded into a process and called once, as the program calls it:
# call.py LIBRARY ENTRY LINE.
CALL=$WORK/call.py
cat > "$CALL" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
entry = getattr(lib, sys.argv[2])
entry.restype = ctypes.c_int32
entry.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
sys.exit(0 if entry(0, sys.argv[3].encode(), ctypes.create_string_buffer(1), 0) == 0 else 1)
PY
(cd "$CORPUS" && find text bin rand -type f | sort) > "$WORK/files"

median() { # hyperfine's JSON -> median seconds
  python3 -c 'import json,sys; print("%.2f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$1"
}

echo "corpus: $(du -sm "$CORPUS" | cut -f1) MiB, $(find "$CORPUS" -type f | wc -l) files; load before: $(cut -d' ' -f1 /proc/loadavg)"
run() { # run NAME CORES ARCHIVE COMMAND: one table row
  hyperfine --runs 5 --warmup 1 --style none --export-json "$WORK/h.json" \
    --prepare "rm -f '$3'" "taskset -c $2 $4" >/dev/null
}

for f in $FORMATS; do
  echo
  echo "$f: | build | cores | median wall | archive bytes |"
  echo '|---|---|---|---|'
  for cores in 0-1 0-14; do
    n=$(( ${cores#0-} + 1 ))
    for which in before after peer; do
      lib=$BEFORE_LIB; [ "$which" = after ] && lib=$AFTER_LIB
      out=$WORK/$f-$which-$n
      if [ "$f" = lzh ]; then
        [ "$which" = peer ] && continue
        run "$which" "$cores" "$out.lzh" \
          "python3 '$CALL' '$lib/Unlha32.so' Unlha 'u -a1 -r2 -x1 -l1 -jp1 -o2 -jm2 $out $CORPUS/ @$WORK/list'"
        lha t "$out.lzh" >/dev/null || { echo "lha t failed on $out.lzh" >&2; exit 1; }
        label=$which
      elif [ "$which" = peer ]; then
        run gcab "$cores" "$out.cab" "sh -c \"cd '$CORPUS' && xargs gcab -c -z '$out.cab' < '$WORK/files'\""
        label='gcab -c -z'
      else
        run "$which" "$cores" "$out.cab" \
          "python3 '$CALL' '$lib/cab32.so' Cab '-a -r -ml19 $out $CORPUS/ @$WORK/list'"
        cabextract -q -t "$out.cab" >/dev/null || { echo "cabextract -t failed on $out.cab" >&2; exit 1; }
        label=$which
      fi
      echo "| $label | $n | $(median "$WORK/h.json") s | $(stat -c %s "$out".*) |"
    done
  done
  ext=$f
  cmp -s "$WORK/$f-after-2.$ext" "$WORK/$f-after-15.$ext" && echo "$f after: 2 and 15 cores give the same bytes" \
    || { echo "$f after: 2 and 15 cores differ" >&2; exit 1; }
done
echo "load after: $(cut -d' ' -f1 /proc/loadavg)"
