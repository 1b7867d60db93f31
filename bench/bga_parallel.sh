#!/usr/bin/env bash
# GZA and BZA creation and extraction by Bga32 on every core, beside GNU tar with pigz and
# lbzip2 on the same tree, each step ONE hyperfine run of both commands, restricted to CORES
# CPUs with taskset (both sides alike). Prints a Markdown table of medians (wall) and mean CPU
# time (user + system), peak memory against 64 MiB + 8 MiB a thread, and checks that the
# archives are the same bytes with 1 thread as with all of them.
#
#   bench/bga_parallel.sh [BUILD_DIR] [WORK_DIR]      CORES="2 $(nproc)" RUNS=5 by default
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
so=$build/lib/brenvik/Bga32.so
[[ -f $so ]] || { echo "bga_parallel.sh: no $so: build Bga32 first" >&2; exit 2; }
for tool in hyperfine pigz lbzip2 taskset cc; do
  command -v "$tool" >/dev/null || { echo "bga_parallel.sh: $tool is not installed" >&2; exit 2; }
done
if [[ $# -ge 2 ]]; then work=$2; mkdir -p "$work"; keep=1; else work=$(mktemp -d); keep=0; fi
trap '[[ $keep == 1 ]] || rm -rf "$work"' EXIT
work=$(cd "$work" && pwd)
cores_list=${CORES:-"2 $(nproc)"}
runs=${RUNS:-5}

corpus=$work/corpus
[[ -d $corpus ]] || python3 "$(dirname "$0")/make_corpus.py" "$corpus"
printf 'text/*\r\nbin/*\r\nrand/*\r\n\r\n' > "$work/list"
# Bga32 loaded into a process as the program loads it, one call, from a small C caller.
cat > "$work/call.c" <<'C'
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
cc -O2 -o "$work/call" "$work/call.c" -ldl
a=$work/a x=$work/x
mkdir -p "$a" "$x"
ours() { echo "$work/call $so '$1'"; }
same() { diff -r "$corpus" "$1" >/dev/null || { echo "bga_parallel.sh: $1 differs" >&2; exit 1; }; }

step() { # NAME PREPARE OURS PEER [PEER_PREPARE]
  local name=$1 prep=$2 mine=$3 peer=$4 peerprep=${5:-$2}
  taskset -c "$cpus" hyperfine -N --runs "$runs" --warmup 1 --prepare "$prep" --prepare "$peerprep" \
    --export-json "$work/h.json" "$mine" "$peer" >/dev/null 2>&1 ||
    { echo "bga_parallel.sh: $name failed" >&2; exit 1; }
  read -r m p mu pu <<< "$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]
print(r[0]["median"], r[1]["median"], r[0]["user"] + r[0]["system"], r[1]["user"] + r[1]["system"])' "$work/h.json")"
  printf '| %s | %s | %.2f s | %.2f s | %.2fx | %.1f s | %.1f s |\n' "$name" "$n" "$m" "$p" \
    "$(python3 -c "print($m / $p)")" "$mu" "$pu" >> "$work/rows"
}
peak() { /usr/bin/time -f %M -o "$work/time" "$@" >/dev/null 2>&1; echo $(($(cat "$work/time") / 1024)); }

: > "$work/rows"
: > "$work/memory"
for n in $cores_list; do
  cpus=0-$((n - 1))
  for kind in gza bza; do
    if [[ $kind == gza ]]; then peer=pigz tarball=p.tgz; else peer=lbzip2 tarball=p.tbz; fi
    up=$(echo "$kind" | tr a-z A-Z)
    step "$up creation" "rm -f $a/o.$kind" "$(ours "a -a -r  $a/o.$kind $corpus/ @$work/list")" \
      "tar -I $peer -cf $a/$tarball -C $corpus text bin rand" "rm -f $a/$tarball"
    rm -rf "$x" && mkdir "$x"
    "$work/call" "$so" "x -a -r  $a/o.$kind $x/ *" || { echo "bga_parallel.sh: x $kind failed" >&2; exit 1; }
    same "$x"
    step "$up extraction" "sh -c 'rm -rf $x && mkdir $x'" "$(ours "x -a -r  $a/o.$kind $x/ *")" \
      "tar -I $peer -xf $a/$tarball -C $x"
    same "$x"
    rm -f "$a/m.$kind"
    mc=$(peak taskset -c "$cpus" $work/call "$so" "a -a -r  $a/m.$kind $corpus/ @$work/list")
    rm -rf "$x" && mkdir "$x"
    mx=$(peak taskset -c "$cpus" $work/call "$so" "x -a -r  $a/m.$kind $x/ *")
    echo "| $up | $n | $mc MiB | $mx MiB | $((64 + 8 * n)) MiB |" >> "$work/memory"
  done
done
# The same bytes with one thread as with all of them.
for kind in gza bza; do
  rm -f "$a/one.$kind"
  BRENVIK_THREADS=1 "$work/call" "$so" "a -a -r  $a/one.$kind $corpus/ @$work/list"
  cmp "$a/one.$kind" "$a/o.$kind" || { echo "bga_parallel.sh: $kind differs with 1 thread" >&2; exit 1; }
done

echo "bga_parallel.sh: $(du -sm "$corpus" | cut -f1) MiB in $(find "$corpus" -type f | wc -l) files;" \
  "median of $runs runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| step | cores | Bga32 | peer | Bga32 / peer | Bga32 CPU | peer CPU |"
echo "|---|---:|---:|---:|---:|---:|---:|"
cat "$work/rows"
echo
echo "Peer: tar -I pigz / tar -I lbzip2. Sizes: GZA $(stat -c %s "$a/o.gza") (pigz $(stat -c %s "$a/p.tgz")) bytes," \
  "BZA $(stat -c %s "$a/o.bza") (lbzip2 $(stat -c %s "$a/p.tbz")) bytes; the same bytes with 1 thread."
echo
echo "| peak memory | cores | creation | extraction | bound |"
echo "|---|---:|---:|---:|---:|"
cat "$work/memory"
