#!/bin/sh
# ARJ extraction by Unarj32j.so (our own decoders) against `arj x`, on the shared corpus packed
# by `arj a -m1`, plus the decoder's memory on a small and a large member.
#
#   bench/arj.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds lib/brenvik/Unarj32j.so (default: build). WORK_DIR gets the corpus and the
# archives (default: a new folder under /tmp, removed at the end). Prints one table: wall time
# (best of 3 runs) and peak memory. Needs arj, python3, bc and /usr/bin/time. Goal: our
# extraction within 1.5x of arj's time, memory independent of the member size.
set -eu

BUILD=${1:-build}
SO=$(cd "$BUILD" && pwd)/lib/brenvik/Unarj32j.so
[ -f "$SO" ] || { echo "no $SO: build the Unarj32j target first" >&2; exit 2; }
if [ $# -ge 2 ]; then WORK=$2; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT

CORPUS=$WORK/corpus
if [ ! -d "$CORPUS" ]; then
  python3 "$(dirname "$0")/make_corpus.py" "$CORPUS"
fi
SIZE=$(du -sm "$CORPUS" | cut -f1)

# Called the way the program calls it: the library loaded into a process, one call.
CALL=$WORK/call.py
cat > "$CALL" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.Unarj.restype = ctypes.c_int32
lib.Unarj.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
code = lib.Unarj(0, sys.argv[2].encode(), ctypes.create_string_buffer(1), 0)
sys.exit(0 if code == 0 else 1)
PY

best() { # best-of-3 wall seconds and the peak RSS (KiB) of that run; $1 = cleanup command
  clean=$1; shift
  bt=; bm=
  for _ in 1 2 3; do
    sh -c "$clean"
    /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    read -r t m < "$WORK/time"
    if [ -z "$bt" ] || [ "$(echo "$t < $bt" | bc)" = 1 ]; then bt=$t; bm=$m; fi
  done
  echo "$bt $bm"
}

if [ ! -f "$WORK/c.arj" ]; then
  # arj takes folders as wildcards: '*' with -r is everything below the corpus.
  (cd "$CORPUS" && arj a -m1 -r -y "$WORK/c.arj" '*' >/dev/null) || { echo "arj a failed" >&2; exit 1; }
fi
ASIZE=$(stat -c %s "$WORK/c.arj")

XA=$(best "rm -rf '$WORK/xa'; mkdir '$WORK/xa'" sh -c "cd '$WORK/xa' && arj x -y '$WORK/c.arj'")
XO=$(best "rm -rf '$WORK/xo'; mkdir '$WORK/xo'" python3 "$CALL" "$SO" \
  "x -a+ -hp+ -!@ $WORK/c.arj $WORK/xo/ *")
diff -r "$CORPUS" "$WORK/xo" >/dev/null || { echo "our extraction differs from the corpus" >&2; exit 1; }
diff -r "$CORPUS" "$WORK/xa" >/dev/null || { echo "arj's extraction differs from the corpus" >&2; exit 1; }

# Memory against member size: an 8 MiB and a 256 MiB member, tested (decoded, nothing written).
mkdir -p "$WORK/mem"
head -c 8388608 "$CORPUS/bin/log0.bin" > "$WORK/mem/small.bin"
for _ in 1 2 3 4 5 6 7; do cat "$CORPUS"/bin/log*.bin; done | head -c 268435456 > "$WORK/mem/large.bin"
(cd "$WORK/mem" && arj a -m1 -y small.arj small.bin >/dev/null && arj a -m1 -y large.arj large.bin >/dev/null)
MS=$(best true python3 "$CALL" "$SO" "t $WORK/mem/small.arj")
ML=$(best true python3 "$CALL" "$SO" "t $WORK/mem/large.arj")
TA=$(best true sh -c "arj t '$WORK/mem/large.arj'")

row() { # name, "secs kib"
  set -- "$1" $2
  printf '| %-40s | %7s s | %7s MiB |\n' "$1" "$2" "$(($3 / 1024))"
}
set -- $XA; AT=$1; set -- $XO; OT=$1
echo "corpus: $SIZE MiB, $(find "$CORPUS" -type f | wc -l) files; arj -m1 archive: $((ASIZE / 1048576)) MiB"
echo '| step | wall (best of 3) | peak memory |'
echo '|---|---|---|'
row "extract: arj x" "$XA"
row "extract: Unarj32j x" "$XO"
row "test 8 MiB member: Unarj32j t" "$MS"
row "test 256 MiB member: Unarj32j t" "$ML"
row "test 256 MiB member: arj t" "$TA"
echo "speed, ours / arj x: $(echo "scale=3; $OT / $AT" | bc) (goal <= 1.5)"
