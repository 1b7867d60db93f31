#!/usr/bin/env bash
# TGZ and TBZ creation and extraction by tar32 beside GNU tar with pigz and lbzip2, side by
# side in one hyperfine run per step, on the corpus of bench/make_corpus.py, restricted to
# CORES CPUs with taskset (both sides alike). Prints a Markdown table of medians (wall) and
# of mean CPU time (user + system, hyperfine's).
#
#   bench/parallel.sh [BUILD_DIR] [WORK_DIR]      CORES="2 15" RUNS=5 by default
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
lib=$build/lib/brenvik
[[ -f $lib/tar32.so ]] || { echo "parallel.sh: no $lib/tar32.so: build it first" >&2; exit 2; }
for tool in hyperfine pigz lbzip2 taskset; do
  command -v "$tool" >/dev/null || { echo "parallel.sh: $tool is not installed" >&2; exit 2; }
done
if [[ $# -ge 2 ]]; then work=$2; mkdir -p "$work"; keep=1; else work=$(mktemp -d); keep=0; fi
trap '[[ $keep == 1 ]] || rm -rf "$work"' EXIT
cores_list=${CORES:-"2 15"}
runs=${RUNS:-5}

corpus=$work/corpus
[[ -d $corpus ]] || python3 "$(dirname "$0")/make_corpus.py" "$corpus"
printf 'text/*\r\nbin/*\r\nrand/*\r\n\r\n' > "$work/list"
py=$(python3 -c 'import sys; print(sys.executable)')
cat > "$work/call.py" <<PY
import ctypes, sys
r = ctypes.CDLL('$lib/tar32.so').Tar(0, sys.argv[1].encode(), b'', 0)
sys.exit(0 if r == 0 else 1)
PY
a=$work/a x=$work/x
mkdir -p "$a" "$x"
ours() { echo "$py $work/call.py '$1'"; }

# step NAME PREPARE OURS PEER [PEER_PREPARE]: one hyperfine run of both; medians into rows.
step() {
  local name=$1 prep=$2 mine=$3 peer=$4 peerprep=${5:-$2}
  taskset -c "$cpus" hyperfine -N --runs "$runs" --warmup 1 --prepare "$prep" --prepare "$peerprep" \
    --export-json "$work/h.json" "$mine" "$peer" >/dev/null 2>&1 ||
    { echo "parallel.sh: $name failed" >&2; exit 1; }
  read -r m p mu pu <<< "$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]
print(r[0]["median"], r[1]["median"], r[0]["user"] + r[0]["system"], r[1]["user"] + r[1]["system"])' "$work/h.json")"
  printf '| %s | %s | %.2f s | %.2f s | %.2fx | %.1f s | %.1f s |\n' "$name" "$n" "$m" "$p" \
    "$(python3 -c "print($m / $p)")" "$mu" "$pu" >> "$work/rows"
}
same() { diff -r "$corpus" "$1" >/dev/null || { echo "parallel.sh: $1 differs" >&2; exit 1; }; }
# Ours, once, checked before it is timed (after a step the folder holds the peer's output).
ours_exact() {
  rm -rf "$x" && mkdir "$x"
  $py "$work/call.py" "-x $1 $x/" || { echo "parallel.sh: extracting $1 failed" >&2; exit 1; }
  same "$x"
}

: > "$work/rows"
for n in $cores_list; do
  cpus=0-$((n - 1))
  # -N runs the preparations without a shell too: sh -c where one is needed.
  step "TGZ creation" "rm -f $a/o.tgz" "$(ours "-c $a/o.tgz $corpus/ @$work/list")" \
    "tar -I pigz -cf $a/p.tgz -C $corpus text bin rand" "rm -f $a/p.tgz"
  step "TBZ creation" "rm -f $a/o.tbz" "$(ours "-c $a/o.tbz $corpus/ @$work/list")" \
    "tar -I lbzip2 -cf $a/p.tbz -C $corpus text bin rand" "rm -f $a/p.tbz"
  ours_exact "$a/o.tgz"
  step "TGZ extraction" "sh -c 'rm -rf $x && mkdir $x'" "$(ours "-x $a/o.tgz $x/")" \
    "tar -I pigz -xf $a/o.tgz -C $x"
  same "$x"
  ours_exact "$a/o.tbz"
  step "TBZ extraction" "sh -c 'rm -rf $x && mkdir $x'" "$(ours "-x $a/o.tbz $x/")" \
    "tar -I lbzip2 -xf $a/o.tbz -C $x"
  same "$x"
  [[ -f $a/one.tbz ]] || tar -cf - -C "$corpus" text bin rand | bzip2 -9 > "$a/one.tbz"
  ours_exact "$a/one.tbz"
  step "TBZ extraction, one stream made by bzip2" "sh -c 'rm -rf $x && mkdir $x'" \
    "$(ours "-x $a/one.tbz $x/")" "tar -I lbzip2 -xf $a/one.tbz -C $x"
  same "$x"
done

# Peak memory and archive sizes, 15 cores (or the last count), one run each.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
rm -f "$a/o.tgz" "$a/o.tbz"
mg=$(taskset -c "$cpus" /usr/bin/time -f %M $py "$work/call.py" "-c $a/o.tgz $corpus/ @$work/list" 2>&1 | tail -n 1)
mb=$(taskset -c "$cpus" /usr/bin/time -f %M $py "$work/call.py" "-c $a/o.tbz $corpus/ @$work/list" 2>&1 | tail -n 1)
rm -rf "$x" && mkdir "$x"
mx=$(taskset -c "$cpus" /usr/bin/time -f %M $py "$work/call.py" "-x $a/o.tbz $x/" 2>&1 | tail -n 1)
bzip2 -t "$a/o.tbz" && gzip -t "$a/o.tgz"

echo "parallel.sh: $(du -sm "$corpus" | cut -f1) MiB in $(find "$corpus" -type f | wc -l) files;" \
  "median of $runs runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| step | cores | tar32 | peer | tar32 / peer | tar32 CPU | peer CPU |"
echo "|---|---:|---:|---:|---:|---:|---:|"
cat "$work/rows"
echo
echo "Peer: tar -I pigz / tar -I lbzip2. Sizes: TGZ $(stat -c %s "$a/o.tgz") (pigz $(stat -c %s "$a/p.tgz")) bytes," \
  "TBZ $(stat -c %s "$a/o.tbz") (lbzip2 $(stat -c %s "$a/p.tbz")) bytes. Peak memory on $n cores:" \
  "TGZ creation $((mg / 1024)) MiB, TBZ creation $((mb / 1024)) MiB, TBZ extraction $((mx / 1024)) MiB."
