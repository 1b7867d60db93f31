#!/bin/sh
# GZA and BZA through Bga32.so against GNU tar with gzip and bzip2 on the same corpus: creation
# (goal: within 1.10x of tar czf / tar cjf) and extraction (within 1.10x of tar xzf / tar xjf),
# plus peak memory with an 8 MiB and a 256 MiB member (goal: the same, as members are streamed).
#
#   bench/bga.sh [BUILD_DIR] [WORK_DIR] [RUNS]
#
# BUILD_DIR holds lib/brenvik/Bga32.so (default: build). WORK_DIR gets the corpus and the
# archives (default: a new folder under /tmp, removed at the end). RUNS per command (default 3).
# Needs hyperfine, cc, python3, GNU tar, gzip, bzip2 and /usr/bin/time.
set -eu

BUILD=${1:-build}
SO=$(cd "$BUILD" && pwd)/lib/brenvik/Bga32.so
[ -f "$SO" ] || { echo "no $SO: build the Bga32 target first" >&2; exit 2; }
if [ $# -ge 2 ]; then WORK=$2; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
RUNS=${3:-3}
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT
WORK=$(cd "$WORK" && pwd)

CORPUS=$WORK/corpus
[ -d "$CORPUS" ] || python3 "$(dirname "$0")/make_corpus.py" "$CORPUS"

# Bga32 is called the way the program calls it: the library loaded into a process, one call
# (a small C caller, so that no interpreter's start-up is timed).
cat > "$WORK/call.c" <<'C'
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
int main(int argc, char **argv) {
    if (argc != 3) return 2;
    void *h = dlopen(argv[1], RTLD_NOW);
    if (!h) { fprintf(stderr, "%s\n", dlerror()); return 2; }
    int32_t (*bga)(int32_t, const char *, char *, uint32_t) =
        (int32_t (*)(int32_t, const char *, char *, uint32_t))dlsym(h, "Bga");
    char out[1] = "";
    return bga && bga(0, argv[2], out, 0) == 0 ? 0 : 1;
}
C
cc -O2 -o "$WORK/call" "$WORK/call.c" -ldl
printf 'text/*\r\nbin/*\r\nrand/*\r\n\r\n' > "$WORK/list"
BGA="$WORK/call $SO"

# Mean seconds of each command of a hyperfine JSON export, in order.
means() { python3 -c 'import json,sys; print(" ".join("%.3f" % r["mean"] for r in json.load(open(sys.argv[1]))["results"]))' "$1"; }

cd "$CORPUS"
for kind in gz bz; do
  if [ $kind = gz ]; then T=z; E=gza; else T=j; E=bza; fi
  hyperfine -r "$RUNS" -w 1 --export-json "$WORK/c$kind.json" \
    -p "rm -f $WORK/c.tar.$kind $WORK/o.$E" \
    "tar c${T}f $WORK/c.tar.$kind text bin rand" \
    "$BGA 'a -a -r  $WORK/o.$E $CORPUS/ @$WORK/list'" >/dev/null
  tar c${T}f "$WORK/c.tar.$kind" text bin rand
  $BGA "a -a -r  $WORK/o.$E $CORPUS/ @$WORK/list"
  hyperfine -r "$RUNS" -w 1 --export-json "$WORK/x$kind.json" \
    -p "rm -rf $WORK/x && mkdir $WORK/x" \
    "tar x${T}f $WORK/c.tar.$kind -C $WORK/x" \
    "$BGA 'x -a -r  $WORK/o.$E $WORK/x/ *'" >/dev/null
  diff -r "$CORPUS" "$WORK/x" >/dev/null || { echo "$E extraction differs from the corpus" >&2; exit 1; }
done

# Memory against member size: one 8 MiB and one 256 MiB member, packed and unpacked.
mkdir -p "$WORK/m8" "$WORK/m256"
head -c 8388608 "$CORPUS/bin/log0.bin" > "$WORK/m8/member.bin"
for _ in 1 2; do cat "$CORPUS"/bin/log*.bin "$CORPUS"/rand/r0.bin; done | head -c 268435456 > "$WORK/m256/member.bin"
printf 'member.bin\r\n' > "$WORK/mlist"
peak() { /usr/bin/time -f %M -o "$WORK/time" "$@" >/dev/null 2>&1; cat "$WORK/time"; }
mem() { # $1 = folder, $2 = ending: "create-KiB extract-KiB"
  rm -rf "$WORK/m.$2" "$WORK/mx" && mkdir "$WORK/mx"
  c=$(peak $BGA "a -a -r  $WORK/m.$2 $WORK/$1/ @$WORK/mlist")
  x=$(peak $BGA "x -a -r  $WORK/m.$2 $WORK/mx/ *")
  cmp -s "$WORK/$1/member.bin" "$WORK/mx/member.bin" || { echo "memory run: $1 differs" >&2; exit 1; }
  echo "$c $x"
}

set -- $(means "$WORK/cgz.json"); CGT=$1; CGO=$2
set -- $(means "$WORK/xgz.json"); XGT=$1; XGO=$2
set -- $(means "$WORK/cbz.json"); CBT=$1; CBO=$2
set -- $(means "$WORK/xbz.json"); XBT=$1; XBO=$2
ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
echo "corpus: $(du -sm "$CORPUS" | cut -f1) MiB, $(find "$CORPUS" -type f | wc -l) files; mean of $RUNS runs"
echo '| step | tar | Bga32 | Bga32 / tar (goal <= 1.10) |'
echo '|---|---|---|---|'
echo "| create GZA vs tar czf | $CGT s | $CGO s | $(ratio "$CGO" "$CGT") |"
echo "| extract GZA vs tar xzf | $XGT s | $XGO s | $(ratio "$XGO" "$XGT") |"
echo "| create BZA vs tar cjf | $CBT s | $CBO s | $(ratio "$CBO" "$CBT") |"
echo "| extract BZA vs tar xjf | $XBT s | $XBO s | $(ratio "$XBO" "$XBT") |"
echo "sizes: c.tar.gz $(stat -c %s "$WORK/c.tar.gz"), o.gza $(stat -c %s "$WORK/o.gza"), c.tar.bz $(stat -c %s "$WORK/c.tar.bz"), o.bza $(stat -c %s "$WORK/o.bza")"
echo '| peak memory (KiB) | create | extract |'
echo '|---|---|---|'
for e in gza bza; do
  set -- $(mem m8 $e); echo "| $e, 8 MiB member | $1 | $2 |"
  set -- $(mem m256 $e); echo "| $e, 256 MiB member | $1 | $2 |"
done
