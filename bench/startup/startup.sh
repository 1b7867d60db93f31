#!/usr/bin/env bash
# Start-up: a one-file drop on a terminal beside the floor, a bare C program that loads the
# one library such a drop needs and calls it (bench_bare_check), and beside `zip -q`. Three drops:
#   - one small LZH archive: the program asks Unlha32 and has it extract (the floor loads
#     Unlha32.so, calls UnlhaCheckArchive, then Unlha with the same command line);
#   - one text file: the program asks every library in turn, then the picker reads end of
#     input and cancels (the floor loads Unlha32.so and calls its check once);
#   - one text file packed: 'zip' answered, so Zip packs it, against `zip -q` of the file.
# Time by hyperfine (median of wall time; user+system CPU, mean), peak memory by GNU time
# (maximum resident set, median of 5 runs). No display: the console form, for the whole script,
# so that both sides start the same way (an `env -u DISPLAY` in front of one of them alone would
# time a second program start of its own).
#
#   bench/startup/startup.sh [BUILD_DIR]
set -euo pipefail
unset DISPLAY WAYLAND_DISPLAY
build=$(cd "${1:-build}" && pwd)
program=$build/bin/brenvik
bare=$build/bench/startup/bench_bare_check
lib=$build/lib/brenvik/Unlha32.so
for f in "$program" "$bare" "$lib"; do
  [[ -e $f ]] || { echo "startup.sh: $f is missing; build brenvik and bench_bare_check" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/brenvik-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
printf 'one small text file\n' > "$work/in/a.txt"
printf 'a.txt\r\n\r\n' > "$work/list"
python3 -c 'import ctypes, sys
sys.exit(ctypes.CDLL(sys.argv[1]).Unlha(0, sys.argv[2].encode(), None, 0))' "$lib" \
  "u -a1 -r2 -x1 -l1 -jp1 -o2 $work/a.lzh $work/in/ @$work/list"
cp "$work/in/a.txt" "$work/notes.txt"
[[ -s $work/a.lzh ]] || { echo "startup.sh: could not make the LZH archive" >&2; exit 2; }

extract="e -a1 -x1 -l1 -jp1 -m1 -c0 $work/a.lzh $work/ *"
hyperfine -N --warmup 20 --runs 200 --prepare "rm -f $work/a.txt" --export-json "$work/lzh.json" \
  "$program $work/a.lzh" "$bare $lib UnlhaCheckArchive $work/a.lzh Unlha '$extract'" \
  >/dev/null 2>&1
hyperfine -N --warmup 20 --runs 200 --export-json "$work/txt.json" \
  "$program $work/notes.txt" "$bare $lib UnlhaCheckArchive $work/notes.txt" >/dev/null 2>&1
# A text file dropped and packed as ZIP ('zip' answered on standard input) beside Info-ZIP's
# `zip -q` of the same file: both through sh -c (hyperfine -N gives no standard input), so both
# carry one shell start. The archive goes before each run.
cp "$work/in/a.txt" "$work/memo.txt"
hyperfine -N --warmup 20 --runs 200 --prepare "rm -f $work/memo.zip $work/peer.zip" \
  --export-json "$work/zip.json" \
  "sh -c 'echo zip | $program $work/memo.txt >/dev/null 2>&1'" \
  "sh -c 'cd $work && zip -q peer.zip memo.txt'" "sh -c true" >/dev/null 2>&1
rm -f "$work/memo.zip"
echo zip | "$program" "$work/memo.txt" >/dev/null 2>&1 || true
[[ -s $work/memo.zip ]] && unzip -tq "$work/memo.zip" >/dev/null ||
  { echo "startup.sh: the dropped file was not packed" >&2; exit 2; }
peak() { # median of 5 maximum resident set sizes, KiB
  for _ in 1 2 3 4 5; do
    rm -f "$work/a.txt"
    /usr/bin/time -f %M "$@" </dev/null 2>&1 >/dev/null | tail -n 1
  done | sort -n | sed -n 3p
}
m1=$(peak "$program" "$work/a.lzh")
m2=$(peak "$bare" "$lib" UnlhaCheckArchive "$work/a.lzh" Unlha "$extract")
m3=$(peak "$program" "$work/notes.txt")
m4=$(peak "$bare" "$lib" UnlhaCheckArchive "$work/notes.txt")
python3 - "$work/lzh.json" "$work/txt.json" "$m1" "$m2" "$m3" "$m4" "$work/zip.json" <<'PY'
import json, sys
def rows(path):
    return [(x["median"] * 1000, (x["user"] + x["system"]) * 1000) for x in json.load(open(path))["results"]]
lzh, txt, zp = rows(sys.argv[1]), rows(sys.argv[2]), rows(sys.argv[7])
m = [int(v) / 1024 for v in sys.argv[3:7]]
print("| run | median wall time | CPU (user+system) | peak memory |")
print("|---|---:|---:|---:|")
def line(label, t, mem):
    print(f"| {label} | {t[0]:.1f} ms | {t[1]:.1f} ms | {mem:.1f} MiB |")
line("brenvik, one LZH archive dropped (extracted)", lzh[0], m[0])
line("bare C program: Unlha32.so check + extract", lzh[1], m[1])
print(f"| ratio | {lzh[0][0] / lzh[1][0]:.2f}x | {lzh[0][1] / lzh[1][1]:.2f}x | {m[0] / m[1]:.2f}x |")
line("brenvik, one text file dropped (every library asked, picker cancelled)", txt[0], m[2])
line("bare C program: Unlha32.so check", txt[1], m[3])
print(f"| ratio | {txt[0][0] / txt[1][0]:.2f}x | {txt[0][1] / txt[1][1]:.2f}x | {m[2] / m[3]:.2f}x |")
sh = zp[2]
print(f"| brenvik, one text file dropped, ZIP answered (packed), less sh | {zp[0][0] - sh[0]:.1f} ms | {zp[0][1] - sh[1]:.1f} ms | |")
print(f"| zip -q of the same file, less sh | {zp[1][0] - sh[0]:.1f} ms | {zp[1][1] - sh[1]:.1f} ms | |")
print(f"| ratio | {(zp[0][0] - sh[0]) / (zp[1][0] - sh[0]):.2f}x | {(zp[0][1] - sh[1]) / (zp[1][1] - sh[1]):.2f}x | |")
PY
