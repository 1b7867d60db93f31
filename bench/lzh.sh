#!/bin/sh
# LZH creation by Unlha32.so (our own -lh5- encoder) against gzip -6 on the same files, plus
# extraction against lhasa, and a check that the encoder's memory does not grow with the input.
#
#   bench/lzh.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds lib/brenvik/Unlha32.so and bin/lzh_pack (default: build). WORK_DIR gets the
# corpus and the archives (default: a new folder under /tmp, removed at the end). Prints one
# table: wall time (best of 3 runs), peak memory, output size. Needs gzip, lha (lhasa),
# python3, bc and /usr/bin/time. Goals: our output at most 10% larger than gzip -6's, at no
# less than two thirds of its speed, with memory independent of the file size.
set -eu

BUILD=${1:-build}
SO=$(cd "$BUILD" && pwd)/lib/brenvik/Unlha32.so
PACK=$(cd "$BUILD" && pwd)/bin/lzh_pack
[ -f "$SO" ] || { echo "no $SO: build the Unlha32 target first" >&2; exit 2; }
[ -x "$PACK" ] || { echo "no $PACK: build the lzh_pack target first" >&2; exit 2; }
if [ $# -ge 2 ]; then WORK=$2; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT

# The corpus of bench/make_corpus.py (~200 MiB), shared with the ZIP, tar and CAB benchmarks.
CORPUS=$WORK/corpus
if [ ! -d "$CORPUS" ]; then
  python3 "$(dirname "$0")/make_corpus.py" "$CORPUS"
fi
SIZE=$(du -sm "$CORPUS" | cut -f1)

# Unlha32 is called the way the program calls it: the library loaded into a process, one call.
CALL=$WORK/call.py
cat > "$CALL" <<'EOF'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.Unlha.restype = ctypes.c_int32
lib.Unlha.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
code = lib.Unlha(0, sys.argv[2].encode(), ctypes.create_string_buffer(1), 0)
sys.exit(0 if code == 0 else 1)
EOF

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

cd "$CORPUS"
find text bin rand -type f | sort > "$WORK/files"
printf 'text/*\r\nbin/*\r\nrand/*\r\n\r\n' > "$WORK/list"

# gzip -6 on the same files, one process for all of them (gzip -r on a copy).
GZ=$(best "rm -rf '$WORK/gz'; cp -r '$CORPUS' '$WORK/gz'" gzip -6 -r "$WORK/gz")
GSIZE=$(find "$WORK/gz" -type f -name '*.gz' -printf '%s\n' | awk '{s += $1} END {print s}')
TGZ=$(best "rm -f '$WORK/c.tar.gz'" sh -c "tar -cf - text bin rand | gzip -6 > '$WORK/c.tar.gz'")
TSIZE=$(stat -c %s "$WORK/c.tar.gz")
OURS=$(best "rm -f '$WORK/ours.lzh'" python3 "$CALL" "$SO" \
  "u -a1 -r2 -x1 -l1 -jp1 -o2 -jm2 $WORK/ours $CORPUS/ @$WORK/list")
OSIZE=$(stat -c %s "$WORK/ours.lzh")
lha t "$WORK/ours.lzh" >/dev/null || { echo "lha t failed on our archive" >&2; exit 1; }

XL=$(best "rm -rf '$WORK/x1'; mkdir '$WORK/x1'" sh -c "cd '$WORK/x1' && lha xq '$WORK/ours.lzh'")
XO=$(best "rm -rf '$WORK/x2'; mkdir '$WORK/x2'" python3 "$CALL" "$SO" \
  "e -a1 -x1 -l1 -jp1 -m1 -c0 $WORK/ours.lzh $WORK/x2/ *")
diff -r "$CORPUS" "$WORK/x2" >/dev/null || { echo "extraction differs from the corpus" >&2; exit 1; }
diff -r "$CORPUS" "$WORK/x1" >/dev/null || { echo "lhasa's extraction differs" >&2; exit 1; }

# Memory against input size: one 8 MiB and one 256 MiB member through the encoder alone.
mkdir -p "$WORK/mem"
head -c 8388608 "$CORPUS/bin/log0.bin" > "$WORK/mem/small.bin"
for _ in 1 2 3 4 5 6 7; do cat "$CORPUS"/bin/log*.bin; done | head -c 268435456 > "$WORK/mem/large.bin"
MS=$(best "rm -f '$WORK/m.lzh'" "$PACK" "$WORK/m.lzh" "$WORK/mem" small.bin)
ML=$(best "rm -f '$WORK/m.lzh'" "$PACK" "$WORK/m.lzh" "$WORK/mem" large.bin)

row() { # name, "secs kib", size
  set -- "$1" $2 "$3"
  printf '| %-44s | %7s s | %7s MiB | %s |\n' "$1" "$2" "$(($3 / 1024))" "$4"
}
ratio() { echo "scale=3; $1 / $2" | bc; }
set -- $GZ; GT=$1; set -- $OURS; OT=$1
echo "corpus: $SIZE MiB, $(wc -l < "$WORK/files") files"
echo '| step | wall (best of 3) | peak memory | output bytes |'
echo '|---|---|---|---|'
row "create: gzip -6 -r (each file)" "$GZ" "$GSIZE"
row "create: tar \\| gzip -6 (one stream)" "$TGZ" "$TSIZE"
row "create: Unlha32 u ... -o2 -jm2" "$OURS" "$OSIZE"
row "extract: lha x (lhasa)" "$XL" "-"
row "extract: Unlha32 e" "$XO" "-"
row "encoder alone: 8 MiB member (lzh_pack)" "$MS" "-"
row "encoder alone: 256 MiB member (lzh_pack)" "$ML" "-"
echo "size, ours / gzip -6 each file: $(ratio "$OSIZE" "$GSIZE") (goal <= 1.10)"
echo "speed, gzip -6 time / ours: $(ratio "$GT" "$OT") (goal >= 0.667)"
