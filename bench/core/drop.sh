#!/usr/bin/env bash
# Times the real program on drops of 1, 1,000 and 10,000 files, with every archiver
# library returning at once: from the process start to the first library call, to
# the picker being shown and to the end of the run, in the console form (no
# display, the answer on standard input) and under Xvfb (the picker window is
# closed as soon as it is mapped). Prints a Markdown table of median (minimum) ms.
#
#   bench/core/drop.sh [BUILD_DIR]        (default: build)
#   RUNS=5 SIZES="1 1000 10000" bench/core/drop.sh /work/build-bench
#   BIN_ENTRIES=1800 ...   puts that many other files beside the program, as in /usr/bin
#   LIBS=real ...          the real archiver libraries of BUILD_DIR/lib/brenvik instead of the
#                          returning one: what a user waits for (the stub measures the front
#                          end's own share)
#   FILL=1 ...             each dropped file holds a few lines of text instead of nothing
set -euo pipefail
# 100,000 paths on a command line take more than the default 2 MiB argument space.
ulimit -s unlimited 2>/dev/null || ulimit -s 65536 2>/dev/null || true

build=${1:-build}
runs=${RUNS:-5}
sizes=${SIZES:-"1 1000 10000"}
bin_entries=${BIN_ENTRIES:-0}
libs=${LIBS:-stub}
fill=${FILL:-0}
program=$build/bin/brenvik
library=$build/bench/core/returning_archiver.so
timer=$build/bench/core/bench_drop_timer
for f in "$program" "$library" "$timer"; do
  [[ -e $f ]] || {
    echo "drop.sh: $f is missing; build brenvik, bench_returning_archiver and bench_drop_timer" >&2
    exit 2
  }
done
command -v Xvfb >/dev/null || { echo "drop.sh: Xvfb is not installed" >&2; exit 2; }

tree=$(mktemp -d "${TMPDIR:-/tmp}/brenvik-drop.XXXXXX")
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tree"
}
trap cleanup EXIT

# The install tree: the program in bin/, the returning library under every name.
mkdir -p "$tree/bin" "$tree/lib/brenvik" "$tree/drop" "$tree/tmp"
cp "$program" "$tree/bin/brenvik"
for ((i = 0; i < bin_entries; i++)); do printf '%s/bin/program%d\0' "$tree" "$i"; done |
  xargs -0 -r touch
if [[ $libs == real ]]; then
  cp "$build"/lib/brenvik/*.so "$tree/lib/brenvik/"
  # Zip must not really pack in the timed runs: the returning library stands in for it alone.
  cp "$library" "$tree/lib/brenvik/zip32j.so"
else
  for name in Unlha32.so Unzip32.so zip32j.so ZIP32.so cab32.so tar32.so Bga32.so UnGCA32.so \
              Unarj32j.so unrar32.so Unrar.so; do
    cp "$library" "$tree/lib/brenvik/$name"
  done
  cp "$build/lib/brenvik/brenvik-gtk.so" "$tree/lib/brenvik/" # the GTK windows' module
fi
# As installed some time ago: the library search may keep an unchanged folder's listing.
touch -d '1 hour ago' "$tree/bin" "$tree/lib/brenvik"
export TMPDIR=$tree/tmp # where the program writes its list file

# The dropped files, every tenth with a blank in its name; one item list per size.
max=0
for n in $sizes; do if (( n > max )); then max=$n; fi; done
for ((i = 1; i <= max; i++)); do
  if (( i % 10 == 3 )); then printf '%s/report %05d.txt\n' "$tree/drop" "$i"
  else printf '%s/file%05d.txt\n' "$tree/drop" "$i"; fi
done > "$tree/all-items"
if [[ $fill == 1 ]]; then
  python3 -c '
import sys
for i, p in enumerate(open(sys.argv[1]).read().splitlines()):
    open(p, "w").write("line %d of a small text file\n" % i * (1 + i % 20))' "$tree/all-items"
else
  tr '\n' '\0' < "$tree/all-items" | xargs -0 touch
fi
for n in $sizes; do head -n "$n" "$tree/all-items" > "$tree/items-$n"; done
printf 'zip\n' > "$tree/answer-zip"

# time_drop <size> <env...> -- <timer options...>: sets m lo (the event watched
# for) and em elo (the exit), median and minimum; a failed timing ends the script.
time_drop() {
  local n=$1 out; shift
  local envs=()
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  out=$(env "${envs[@]}" "$timer" --program "$tree/bin/brenvik" --items "$tree/items-$n" \
    --runs "$runs" "$@") || exit 1
  read -r m lo em elo <<< "$out"
}
cell() { printf '%s (%s)' "$1" "$2"; }

declare -A figures
measure_console() {
  local n=$1 m lo em elo
  local console=(-u DISPLAY -u WAYLAND_DISPLAY)
  # With the real libraries the first call of the returning one is Zip, after the picker.
  if [[ $libs == real ]]; then figures[c_first_$n]="—"; else
    time_drop "$n" "${console[@]}" BENCH_ARCHIVER_EXIT=first -- --until-exit
    figures[c_first_$n]=$(cell "$em" "$elo")
  fi
  time_drop "$n" "${console[@]}" -- --until-prompt '圧縮形式:'
  figures[c_picker_$n]=$(cell "$m" "$lo")
  figures[c_cancel_$n]=$(cell "$em" "$elo")
  time_drop "$n" "${console[@]}" BENCH_ARCHIVER_EXIT=main -- --stdin "$tree/answer-zip" --until-exit
  figures[c_zip_$n]=$(cell "$em" "$elo")
  time_drop "$n" "${console[@]}" -- --stdin "$tree/answer-zip" --until-exit
  figures[c_run_$n]=$(cell "$em" "$elo")
}

measure_x() {
  local n=$1 m lo em elo
  if [[ $libs == real ]]; then figures[x_first_$n]="—"; else
    time_drop "$n" DISPLAY="$display" BENCH_ARCHIVER_EXIT=first -- --until-exit
    figures[x_first_$n]=$(cell "$em" "$elo")
  fi
  time_drop "$n" DISPLAY="$display" -- --until-window '圧縮形式'
  figures[x_picker_$n]=$(cell "$m" "$lo")
  figures[x_close_$n]=$(cell "$em" "$elo")
}

# One check of what the timed runs do: the chosen library gets the list file, and
# the list is deleted after the call.
verify() {
  local n=$1 log=$tree/calls.log
  rm -f "$log"
  mapfile -t items < "$tree/items-$n"
  env -u DISPLAY -u WAYLAND_DISPLAY BENCH_ARCHIVER_LOG="$log" "$tree/bin/brenvik" "${items[@]}" \
    < "$tree/answer-zip" 2>/dev/null
  grep -qF "Zip -r  $tree/drop/file00001 $tree/drop/ @$tree/tmp/" "$log" ||
    { echo "drop.sh: unexpected library call for $n items: $(cat "$log")" >&2; exit 1; }
  [[ -z $(ls -A "$tree/tmp") ]] || { echo "drop.sh: a list file was left in $tree/tmp" >&2; exit 1; }
}

for n in $sizes; do verify "$n"; done
for n in $sizes; do measure_console "$n"; done

# A display of our own, on the first free number (Xvfb writes it once it is ready);
# -noreset: a reset after each run's last client would refuse the next connection.
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$tree/display" >"$tree/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [[ -s $tree/display ]] && break; sleep 0.05; done
[[ -s $tree/display ]] || { echo "drop.sh: Xvfb did not start: $(cat "$tree/xvfb.log")" >&2; exit 2; }
display=:$(head -n 1 "$tree/display")
for n in $sizes; do measure_x "$n"; done

echo "drop.sh: $(nproc) cores, median (minimum) of $runs runs after one warm-up, ms from process start;" \
  "$bin_entries other files beside the program; libraries: $libs; files filled: $fill"
echo
row() {
  local label=$1 key=$2 line="| $1 |"
  for n in $sizes; do line+=" ${figures[${key}_$n]} |"; done
  echo "$line"
}
head="| step |"; rule="|---|"
for n in $sizes; do head+=" $n items |"; rule+="---:|"; done
echo "$head"; echo "$rule"
row "console: first library call" c_first
row "console: picker prompt shown" c_picker
row "console: picker cancelled (end of input), exit" c_cancel
row "console: 'zip' answered, Zip called" c_zip
row "console: whole run, 'zip' answered (list written and deleted)" c_run
row "Xvfb: first library call" x_first
row "Xvfb: picker window mapped" x_picker
row "Xvfb: picker closed, exit" x_close
