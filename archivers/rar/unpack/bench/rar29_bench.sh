#!/bin/sh
# CPU time of the RAR 2.9 decoder against libarchive's RAR reader (bsdtar -xOf) and unar on the
# fixtures with the largest outputs: mean task-clock of 10 runs (perf stat), so that a busy
# machine does not skew the figures. Usage: rar29_bench.sh [build dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fx=$here/../tests/fixtures
build=${1:-$here/../../../../build}
bench=$build/bin/rar29_bench
cpu() { # mean task-clock in ms of $1 runs of the command line $2
    perf stat -r "$1" -x, -e task-clock sh -c "$2" 2>&1 >/dev/null | grep task-clock | cut -d, -f1
}
large=$(mktemp)
out=$(mktemp -d)
cat "$fx"/test_read_large_splitted_rar_a? >"$large"
printf '%-40s %9s %9s %7s %9s\n' archive ours_ms bsdtar_ms ratio unar_ms
for a in "$large" "$fx/test_read_format_rar_binary_data.rar" "$fx/test_read_format_rar_filter.rar" \
         "$fx/test_read_format_rar_compress_best.rar"; do
    ours=$(cpu 10 "$bench -n 1 $a")
    theirs=$(cpu 10 "bsdtar -xOf $a >/dev/null 2>&1 || true")
    unar=$(cpu 3 "rm -rf $out/x; unar -q -o $out/x $a >/dev/null 2>&1 || true")
    name=$(basename "$a")
    [ "$a" = "$large" ] && name="large_splitted_rar_a? (joined)"
    printf '%-40s %9.1f %9.1f %7.2f %9.1f\n' "$name" "$ours" "$theirs" \
        "$(echo "$ours / $theirs" | bc -l)" "$unar"
done
rm -rf "$large" "$out"
