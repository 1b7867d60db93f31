#!/bin/sh
# RAR extraction: our Unrar.so (through unrar32.so, with the line the program sends) against
# unar and bsdtar (libarchive), wall time (best of REPS, default 3) and peak memory, on
#  - ppmd_lzss_conversion.rar (RAR 2.9, PPMd and LZSS, 230 MiB out), joined from the fixture's
#    pieces,
#  - test_read_format_rar_binary_data.rar (RAR 2.9 LZSS, 1 MiB of random data and an .odt),
#  - a RAR5 archive of a 24 MiB generated corpus written by archivers/rar/tests/make_rar5.py (4 MiB
#    dictionary, LZ with per-block Huffman tables), since no RAR5 packer runs here.
# Every extraction is compared with unar's (or with the corpus) before the table is printed.
# Usage: bench/rar.sh BUILD_DIR [WORK_DIR]
set -eu

BUILD=${1:-build}
SO=$(cd "$BUILD" && pwd)/lib/brenvik/unrar32.so
[ -f "$SO" ] || { echo "no $SO: build the unrar32 and Unrar targets first" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
FIX=$HERE/../archivers/rar/tests/fixtures
REPS=${REPS:-3}
if [ $# -ge 2 ]; then WORK=$2; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT

PY=$(python3 -c 'import sys; print(sys.executable)')
CALL=$WORK/rar-call.py
cat > "$CALL" <<'PYEOF'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.Unrar.restype = ctypes.c_int32
lib.Unrar.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32]
if len(sys.argv) > 2:
    code = lib.Unrar(0, sys.argv[2].encode(), ctypes.create_string_buffer(1), 0)
    sys.exit(0 if code == 0 else 1)
PYEOF

# The archives.
cat "$FIX"/test_read_large_splitted_rar_a? > "$WORK/ppmd_lzss_conversion.rar"
cp "$FIX/test_read_format_rar_binary_data.rar" "$WORK/"
if [ ! -f "$WORK/rar5-bench.rar" ]; then
  "$PY" - "$WORK/corpus5" <<'PYEOF'
import os, random, sys
root = sys.argv[1]
random.seed(5)
os.makedirs(root + "/text", exist_ok=True)
words = [''.join(random.choice('etaoinshrdlucmfwyp') for _ in range(random.randint(2, 10)))
         for _ in range(3000)]
def fill(path, size, line):
    out, n = [], 0
    while n < size:
        out.append(line())
        n += len(out[-1])
    open(path, "w").write(''.join(out))
for i in range(8):
    fill(f"{root}/text/t{i}.txt", 2 << 20,
         lambda: ' '.join(random.choice(words) for _ in range(random.randint(4, 16))) + '\n')
fill(root + "/app.log", 4 << 20,
     lambda: f"{random.randint(0, 1 << 30):010d} host{random.randint(1, 40)} "
             f"{random.choice(words)}={random.randint(0, 9999)} "
             f"status={random.choice(['OK', 'FAIL', 'RETRY'])}\n")
open(root + "/random.bin", "wb").write(random.randbytes(4 << 20))
PYEOF
  (cd "$WORK/corpus5" && "$PY" "$HERE/../archivers/rar/tests/make_rar5.py" "$WORK/rar5-bench.rar" . $(find . -type f | sort))
fi

best() { # best wall seconds of REPS runs and that run's peak RSS (KiB); $1 = cleanup command
  clean=$1; shift
  bt=; bm=
  i=0
  while [ $i -lt "$REPS" ]; do
    i=$((i + 1))
    sh -c "$clean"
    if ! /usr/bin/time -f '%e %M' -o "$WORK/time" "$@" >/dev/null 2>&1; then
      echo "fails -"; return
    fi
    read -r t m < "$WORK/time"
    if [ -z "$bt" ] || awk "BEGIN { exit !($t < $bt) }"; then bt=$t; bm=$m; fi
  done
  echo "$bt $bm"
}

row() { # step, "secs kib" (or "fails -")
  set -- "$1" $2
  if [ "$2" = fails ]; then
    printf '| %-44s | fails | - |\n' "$1"
  else
    printf '| %-44s | %7s s | %5s MiB |\n' "$1" "$2" "$(($3 / 1024))"
  fi
}

IDLE=$(best true "$PY" "$CALL" "$SO")
echo '| step | wall (best of '"$REPS"') | peak memory |'
echo '|---|---|---|'
for arc in ppmd_lzss_conversion.rar test_read_format_rar_binary_data.rar rar5-bench.rar; do
  A=$WORK/$arc
  U=$(best "rm -rf '$WORK/xu'; mkdir '$WORK/xu'" unar -q -D -o "$WORK/xu" "$A")
  L=$(best "rm -rf '$WORK/xl'; mkdir '$WORK/xl'" bsdtar -xf "$A" -C "$WORK/xl")
  O=$(best "rm -rf '$WORK/xo'; mkdir '$WORK/xo'" "$PY" "$CALL" "$SO" "-x  $A $WORK/xo/ *")
  case "$O" in fails*) echo "our extraction of $arc failed" >&2; exit 1;; esac
  diff -r "$WORK/xu" "$WORK/xo" >/dev/null || { echo "$arc: ours differs from unar's" >&2; exit 1; }
  if [ "$arc" = rar5-bench.rar ]; then
    diff -r "$WORK/corpus5" "$WORK/xo" >/dev/null || { echo "$arc: differs from the corpus" >&2; exit 1; }
  fi
  case "$L" in fails*) ;; *)
    diff -r "$WORK/xl" "$WORK/xo" >/dev/null || L="wrong -";;
  esac
  echo "| **$arc** ($(($(du -sk "$WORK/xo" | cut -f1) / 1024)) MiB out) | | |"
  row "unar -q -D" "$U"
  if [ "${L%% *}" = wrong ]; then printf '| %-44s | wrong output | - |\n' "bsdtar -xf"; else row "bsdtar -xf" "$L"; fi
  row "Unrar.so (unrar32 -x, from python3)" "$O"
done
set -- $IDLE
echo "python3 with unrar32.so loaded, no work: $1 s, $(($2 / 1024)) MiB peak"
