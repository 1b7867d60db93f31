#!/bin/sh
# Creation of an archive of many tiny files (100,000 of 10-300 bytes in 100 folders by
# default): ZIP (zip32j.so), LZH (Unlha32.so) and CAB (cab32.so) of two builds, each pinned with
# taskset to 2, 7 and all cores, timed by hyperfine (median of RUNS runs after a warm-up), beside
# Info-ZIP's `zip -r -q -6`. More cores must never take longer here: what is measured is the cost
# of handing members to the workers, not of compressing them. The script fails unless every core
# count gives the same archive bytes.
#
#   bench/small_create.sh BEFORE_BUILD AFTER_BUILD [WORK_DIR]
#
# FILES=100000, RUNS=5, CORES="0-1 0-6 0-14", FORMATS="zip lzh" choose what is measured (a
# cabinet holds at most 65,535 files: FORMATS=cab needs FILES=60000 or fewer).
# WORK_DIR keeps the files between runs (default: a new folder under /tmp, removed at the end).
# Needs hyperfine, taskset, python3, zip, unzip, lha (lhasa) and cabextract.
set -eu

BEFORE_LIB=$(cd "$1" && pwd)/lib/brenvik
AFTER_LIB=$(cd "$2" && pwd)/lib/brenvik
if [ $# -ge 3 ]; then WORK=$3; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT
unset BRENVIK_THREADS
FILES=${FILES:-100000}
RUNS=${RUNS:-5}
FORMATS=${FORMATS:-zip lzh}

TREE=$WORK/tiny-$FILES
if [ ! -d "$TREE" ]; then
  python3 - "$TREE" "$FILES" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20270102)
words = ['alpha', 'beta', 'gamma', 'delta', 'brenvik', 'small', 'file', 'line', 'note', 'x']
for i in range(count):
    d = f'{root}/t/d{i % 100:02d}'
    if i < 100:
        os.makedirs(d, exist_ok=True)
    text = ' '.join(rng.choices(words, k=rng.randint(2, 50))) + '\n'
    with open(f'{d}/f{i:06d}.txt', 'w') as f:
        f.write(text)
PY
fi
printf 't/*\r\n\r\n' > "$WORK/list"

CALL=$WORK/call.py
cat > "$CALL" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
entry = getattr(lib, sys.argv[2])
entry.restype = ctypes.c_int32
entry.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
sys.exit(0 if entry(0, sys.argv[3].encode(), ctypes.create_string_buffer(1), 0) == 0 else 1)
PY

medians() { # hyperfine's JSON -> "name median" lines
  python3 -c 'import json,sys
for r in json.load(open(sys.argv[1]))["results"]: print("  %-8s %.2f s" % (r["command"], r["median"]))' "$1"
}

echo "$FILES files, $(du -sm "$TREE" | cut -f1) MiB on disk; load before: $(cut -d' ' -f1 /proc/loadavg)"
for f in $FORMATS; do
  case $f in
    zip) so=zip32j.so entry=Zip line='-r -6' ext=zip check='unzip -tq' ;;
    lzh) so=Unlha32.so entry=Unlha line='u -a1 -r2 -x1 -l1 -jp1 -o2 -jm2' ext=lzh check='lha tq' ;;
    cab) so=cab32.so entry=Cab line='-a -r -ml19' ext=cab check='cabextract -q -t' ;;
  esac
  first=
  for cores in ${CORES:-0-1 0-6 0-14}; do
    n=$(( ${cores#0-} + 1 ))
    set -- -n before "taskset -c $cores python3 '$CALL' '$BEFORE_LIB/$so' $entry '$line $WORK/before $TREE/ @$WORK/list'" \
      -n after "taskset -c $cores python3 '$CALL' '$AFTER_LIB/$so' $entry '$line $WORK/after $TREE/ @$WORK/list'"
    [ "$f" = zip ] && set -- "$@" -n peer "cd '$TREE' && taskset -c $cores zip -r -q -6 '$WORK/peer.zip' t"
    hyperfine --runs "$RUNS" --warmup 1 --style none --export-json "$WORK/h.json" \
      --prepare "rm -f '$WORK/before.$ext' '$WORK/after.$ext' '$WORK/peer.zip'" "$@" >/dev/null
    echo "$f, $n cores (median of $RUNS):"
    medians "$WORK/h.json"
    # One more run, untimed, for the archive checked (hyperfine's last preparation removed it).
    rm -f "$WORK/after.$ext"
    taskset -c "$cores" python3 "$CALL" "$AFTER_LIB/$so" $entry "$line $WORK/after $TREE/ @$WORK/list"
    $check "$WORK/after.$ext" >/dev/null || { echo "$check failed on after.$ext" >&2; exit 1; }
    if [ -z "$first" ]; then first=$n; cp "$WORK/after.$ext" "$WORK/first.$ext"
    else cmp -s "$WORK/first.$ext" "$WORK/after.$ext" ||
      { echo "$f: $first and $n cores give different bytes" >&2; exit 1; }; fi
  done
done
echo "load after: $(cut -d' ' -f1 /proc/loadavg)"
