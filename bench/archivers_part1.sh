#!/bin/sh
# ZIP and tar-family libraries (Unzip32, zip32j/ZIP32, tar32) against Info-ZIP zip/unzip,
# GNU tar with gzip/bzip2 and bsdtar, on one generated corpus.
#
#   bench/archivers_part1.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds lib/brenvik/*.so (default: build). WORK_DIR gets the corpus and the archives
# (default: a new folder under /tmp, removed at the end). REPS (default 3) runs per step, the
# best wall time is kept. Prints one Markdown table: wall time, peak memory, archive bytes.
set -eu

BUILD=${1:-build}
LIB=$(cd "$BUILD" && pwd)/lib/brenvik
for so in Unzip32 zip32j ZIP32 tar32; do
  [ -f "$LIB/$so.so" ] || { echo "no $LIB/$so.so: build it first" >&2; exit 2; }
done
if [ $# -ge 2 ]; then WORK=$2; mkdir -p "$WORK"; KEEP=1; else WORK=$(mktemp -d); KEEP=0; fi
trap '[ "$KEEP" = 1 ] || rm -rf "$WORK"' EXIT
REPS=${REPS:-3}

# The corpus of bench/make_corpus.py (~200 MiB), shared with the CAB and LZH benchmarks.
CORPUS=$WORK/corpus
if [ ! -d "$CORPUS" ]; then
  python3 "$(dirname "$0")/make_corpus.py" "$CORPUS"
fi
SIZE=$(du -sm "$CORPUS" | cut -f1)
COUNT=$(find "$CORPUS" -type f | wc -l)
printf 'text/*\r\nbin/*\r\nrand/*\r\n\r\n' > "$WORK/0A1B.tmp"

# A library is called the way the program calls it: loaded into a process, one call. The real
# interpreter, not a version-manager shim that would add its own start-up to every run.
PY=$(python3 -c 'import sys; print(sys.executable)')
cat > "$WORK/call.py" <<EOF
import ctypes, sys
lib = ctypes.CDLL('$LIB/' + sys.argv[1])
r = getattr(lib, sys.argv[2])(0, sys.argv[3].encode(), b'', 0)
sys.exit(0 if r == 0 else 1)
EOF

# measure LABEL SETUP COMMAND...: best wall time of REPS runs and the peak memory of that run.
# SETUP (a shell snippet) runs before each run, untimed (removes the previous output).
ROWS=$WORK/rows
: > "$ROWS"
measure() {
  label=$1 setup=$2 out=$3; shift 3
  best=""
  for i in $(seq "$REPS"); do
    sh -c "$setup"
    /usr/bin/time -f '%e %M' -o "$WORK/t" "$@" > /dev/null
    read -r wall rss < "$WORK/t"
    if [ -z "$best" ] || awk "BEGIN { exit !($wall < $best) }"; then best=$wall; mem=$rss; fi
  done
  bytes=-
  [ -n "$out" ] && [ -f "$out" ] && bytes=$(stat -c %s "$out")
  printf '| %s | %s s | %s MiB | %s |\n' "$label" "$best" "$((mem / 1024))" "$bytes" >> "$ROWS"
}
same() { diff -r "$CORPUS" "$1" > /dev/null || { echo "MISMATCH: $1" >&2; exit 1; }; }

A=$WORK/a; X=$WORK/x
mkdir -p "$A"
cd "$CORPUS"

measure "create ZIP: zip -r -6 -q" "rm -f $A/iz.zip" "$A/iz.zip" zip -r -6 -q "$A/iz.zip" text bin rand
# Our creation ends with fsync (an archive is complete on disk before it is renamed into place);
# the tools do not, so each is also timed followed by sync of its archive.
measure "create ZIP: zip -r -6 -q, then sync" "rm -f $A/iz.zip" "$A/iz.zip" \
  sh -c "zip -r -6 -q $A/iz.zip text bin rand && sync $A/iz.zip"
measure "create ZIP: zip32j Zip -r -6" "rm -f $A/our.zip" "$A/our.zip" \
  "$PY" "$WORK/call.py" zip32j.so Zip "-r -6 $A/our $CORPUS/ @$WORK/0A1B.tmp"
unzip -tq "$A/our.zip" > /dev/null
measure "extract ZIP (Info-ZIP's): unzip -q" "rm -rf $X; mkdir $X" "" unzip -q "$A/iz.zip" -d "$X"
same "$X"
measure "extract ZIP (Info-ZIP's): Unzip32 UnZip -x -i" "rm -rf $X; mkdir $X" "" \
  "$PY" "$WORK/call.py" Unzip32.so UnZip "-x -i  $A/iz.zip $X/ *"
same "$X"

measure "create TGZ: tar -czf (GNU tar + gzip -6)" "rm -f $A/g.tar.gz" "$A/g.tar.gz" tar -czf "$A/g.tar.gz" text bin rand
measure "create TGZ: tar -czf, then sync" "rm -f $A/g.tar.gz" "$A/g.tar.gz" \
  sh -c "tar -czf $A/g.tar.gz text bin rand && sync $A/g.tar.gz"
measure "create TGZ: tar32 Tar -c -B" "rm -f $A/o.tar.gz" "$A/o.tar.gz" \
  "$PY" "$WORK/call.py" tar32.so Tar "-c -B  $A/o.tar.gz $CORPUS/ @$WORK/0A1B.tmp"
gzip -t "$A/o.tar.gz"
measure "create TBZ: tar -cjf (GNU tar + bzip2 -9)" "rm -f $A/g.tar.bz2" "$A/g.tar.bz2" tar -cjf "$A/g.tar.bz2" text bin rand
measure "create TBZ: tar32 Tar -c -z" "rm -f $A/o.tar.bz2" "$A/o.tar.bz2" \
  "$PY" "$WORK/call.py" tar32.so Tar "-c -z  $A/o.tar.bz2 $CORPUS/ @$WORK/0A1B.tmp"
bzip2 -t "$A/o.tar.bz2"
measure "create TAR: tar -cf" "rm -f $A/g.tar" "$A/g.tar" tar -cf "$A/g.tar" text bin rand
measure "create TAR: tar -cf, then sync" "rm -f $A/g.tar" "$A/g.tar" \
  sh -c "tar -cf $A/g.tar text bin rand && sync $A/g.tar"
measure "create TAR: tar32 Tar -c" "rm -f $A/o.tar" "$A/o.tar" \
  "$PY" "$WORK/call.py" tar32.so Tar "-c  $A/o.tar $CORPUS/ @$WORK/0A1B.tmp"

for kind in tar.gz tar.bz2 tar; do
  measure "extract $kind (GNU tar's): tar -xf" "rm -rf $X; mkdir $X" "" tar -xf "$A/g.$kind" -C "$X"
  same "$X"
  measure "extract $kind (GNU tar's): bsdtar -xf" "rm -rf $X; mkdir $X" "" bsdtar -xf "$A/g.$kind" -C "$X"
  same "$X"
  measure "extract $kind (GNU tar's): tar32 Tar -x" "rm -rf $X; mkdir $X" "" \
    "$PY" "$WORK/call.py" tar32.so Tar "-x  $A/g.$kind $X/ *"
  same "$X"
done

# ZIP64=1: a 4.5 GiB (sparse) member through Zip -1 and UnZip, checked by unzip -t and cmp.
if [ "${ZIP64:-0}" = 1 ]; then
  mkdir -p "$WORK/z64"
  truncate -s 4600M "$WORK/z64/big.bin"
  printf 'big.bin\r\n\r\n' > "$WORK/z64.tmp"
  measure "ZIP64: zip32j Zip -r -1 (4.5 GiB member)" "rm -f $A/z64.zip" "$A/z64.zip" \
    "$PY" "$WORK/call.py" zip32j.so Zip "-r -1 $A/z64 $WORK/z64/ @$WORK/z64.tmp"
  unzip -tq "$A/z64.zip" > /dev/null
  measure "ZIP64: Unzip32 UnZip -x -i (4.5 GiB member)" "rm -rf $X; mkdir $X" "" \
    "$PY" "$WORK/call.py" Unzip32.so UnZip "-x -i  $A/z64.zip $X/ *"
  cmp "$X/big.bin" "$WORK/z64/big.bin"
  rm -rf "$WORK/z64" "$A/z64.zip" "$X"
fi

# Baseline: the interpreter with a library loaded and a call that does nothing but fail to parse.
/usr/bin/time -f '%M' -o "$WORK/t" "$PY" "$WORK/call.py" tar32.so Tar "" || true
BASE=$(( $(tail -n 1 "$WORK/t") / 1024 ))

echo "corpus: $SIZE MiB, $COUNT files; best of $REPS runs; $(nproc) CPUs"
echo
echo "| step | wall | peak memory | archive bytes |"
echo "|---|---|---|---|"
cat "$ROWS"
echo
echo "python3 with a library loaded and no work done: $BASE MiB peak."
