#!/bin/sh
# CAB creation and extraction by cab32.so against gcab and cabextract, on one generated corpus.
#
#   bench/cab.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds lib/brenvik/cab32.so (default: build). WORK_DIR gets the corpus and the
# archives (default: a new folder under /tmp, removed at the end). Prints one table: wall time
# (best of 3 runs), peak memory, archive size. Needs gcab, cabextract, python3 and /usr/bin/time.
set -eu

BUILD=${1:-build}
SO=$(cd "$BUILD" && pwd)/lib/brenvik/cab32.so
[ -f "$SO" ] || { echo "no $SO: build the cab32 target first" >&2; exit 2; }
if [ $# -ge 2 ]; then WORK=$2; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT

# The corpus of bench/make_corpus.py (~200 MiB), shared with the ZIP, tar and LZH benchmarks;
# given the same WORK_DIR, a corpus made before is used.
CORPUS=$WORK/corpus
if [ ! -d "$CORPUS" ]; then
  python3 "$(dirname "$0")/make_corpus.py" "$CORPUS"
fi
SIZE=$(du -sm "$CORPUS" | cut -f1)

# cab32 is called the way the program calls it: the library loaded into a process, one call,
# by the real interpreter (not a version-manager shim that adds its own start-up to each run).
PY=$(python3 -c 'import sys; print(sys.executable)')
CALL=$WORK/cab-call.py
cat > "$CALL" <<'EOF'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.Cab.restype = ctypes.c_int32
lib.Cab.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
code = lib.Cab(0, sys.argv[2].encode(), ctypes.create_string_buffer(1), 0)
sys.exit(0 if code == 0 else 1)
EOF

best() { # best-of-3 wall seconds and the peak RSS (KiB) of that run; $1 = cleanup command
  clean=$1; shift
  bt=; bm=
  for _ in 1 2 3; do
    sh -c "$clean"
    /usr/bin/time -f '%e %M' -o "$WORK/cab-time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    read -r t m < "$WORK/cab-time"
    if [ -z "$bt" ] || awk "BEGIN { exit !($t < $bt) }"; then bt=$t; bm=$m; fi
  done
  echo "$bt $bm"
}

cd "$CORPUS"
find text bin rand -type f | sort > "$WORK/cab-files"
printf 'text/*\r\nbin/*\r\nrand/*\r\n\r\n' > "$WORK/cab-list"

GCAB=$(best "rm -f '$WORK/cab-gcab.cab'" sh -c "xargs gcab -cz '$WORK/cab-gcab.cab' < '$WORK/cab-files'")
OURS=$(best "rm -f '$WORK/cab-ours.cab'" "$PY" "$CALL" "$SO" "-a -r -ml19 $WORK/cab-ours $CORPUS/ @$WORK/cab-list")
GSIZE=$(stat -c %s "$WORK/cab-gcab.cab"); OSIZE=$(stat -c %s "$WORK/cab-ours.cab")

XC=$(best "rm -rf '$WORK/cab-x1'; mkdir '$WORK/cab-x1'" cabextract -q -d "$WORK/cab-x1" "$WORK/cab-gcab.cab")
XO=$(best "rm -rf '$WORK/cab-x2'; mkdir '$WORK/cab-x2'" "$PY" "$CALL" "$SO" "-x  $WORK/cab-gcab.cab $WORK/cab-x2/ *")
# What the process costs with the library loaded and no work done (a refused command line).
IDLE=$(/usr/bin/time -f '%M' "$PY" "$CALL" "$SO" "-z" 2>&1 >/dev/null | tail -1)
diff -r "$WORK/cab-x1" "$WORK/cab-x2" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
diff -r "$CORPUS" "$WORK/cab-x2" >/dev/null || { echo "extraction differs from the corpus" >&2; exit 1; }

row() { # name, "secs kib", size
  set -- "$1" $2 "$3"
  printf '| %-34s | %7s s | %7s MiB | %s |\n' "$1" "$2" "$(($3 / 1024))" "$4"
}
echo "corpus: $SIZE MiB, $(wc -l < "$WORK/cab-files") files"
echo '| step | wall (best of 3) | peak memory | archive bytes |'
echo '|---|---|---|---|'
row "create: gcab -cz" "$GCAB" "$GSIZE"
row "create: cab32 -a -r -ml19" "$OURS" "$OSIZE"
row "extract: cabextract (gcab's cabinet)" "$XC" "-"
row "extract: cab32 -x (gcab's cabinet)" "$XO" "-"
echo "python3 with cab32.so loaded, no work: $((IDLE / 1024)) MiB peak"
