#!/usr/bin/env bash
# Peak memory (GNU time's maximum resident set) of tar32 reading bzip2 on THREADS threads
# (BRENVIK_THREADS), against the bound 64 MiB + 8 MiB per thread:
#   - bomb.bz2: four streams of 1 GiB of one byte each (about 3 KB; every block decodes to
#     about 45 MB), extracted as a lone .bz2 (4 GiB written);
#   - bomb.tbz: a tar of one member of 4 GiB of zeros made by bzip2 -9 (about 3 KB);
#   - streams.bz2: 3,750,000 bzip2 streams (about 53 MB), each 100th holding the one byte "x"
#     and the others empty (14 bytes each), extracted as a lone .bz2 (37,500 bytes written);
#   - real.tbz: a tar of REAL_GIB GiB (default 4) of the regular files of /usr/lib and
#     /usr/share, made by lbzip2 -9 (about 1 GB).
# Each output is checked (size and bytes for the bombs, cmp of a sample for real.tbz) on the
# first run. Everything made is kept in WORK_DIR (cached between runs of the script). With
# SMALL_DIR, a folder on a file system too small for 4 GiB (e.g. a 1 GiB tmpfs), the bombs are
# extracted there too, where the free-space reserve refuses them (exit 1, nothing left).
#
#   bench/bzip2_memory.sh [BUILD_DIR] [WORK_DIR]    THREADS="1 7 15" REAL_THREADS="7 15"
#   LIB=path/to/tar32.so bench/bzip2_memory.sh ...  another build's library
#   FILES="streams.bz2 real.tbz" bench/bzip2_memory.sh ...  only these (all are made)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
lib=${LIB:-$build/lib/brenvik/tar32.so}
[[ -f $lib ]] || { echo "bzip2_memory.sh: no $lib: build tar32 first" >&2; exit 2; }
for tool in bzip2 lbzip2 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bzip2_memory.sh: $tool is not installed" >&2; exit 2; }
done
work=${2:-/tmp/bzip2_memory}
mkdir -p "$work"
threads_list=${THREADS:-"1 7 15"}
real_threads=${REAL_THREADS-"7 15"} # empty: none
real_gib=${REAL_GIB:-4}
x=$work/x

cat > "$work/call.py" <<PY
import ctypes, sys
r = ctypes.CDLL(sys.argv[1]).Tar(0, sys.argv[2].encode(), b'', 0)
sys.exit(0 if r == 0 else 1)
PY

# The bombs: one byte value a stream, so that a stream handed on out of place shows.
if [[ ! -f $work/bomb.bz2 ]]; then
  for b in 000 141 377 132; do
    head -c 1G /dev/zero | tr '\000' "\\$b" | bzip2 -9 > "$work/bomb.$b.bz2" &
  done
  wait
  cat "$work"/bomb.{000,141,377,132}.bz2 > "$work/bomb.bz2.part"
  rm -f "$work"/bomb.{000,141,377,132}.bz2
  mv "$work/bomb.bz2.part" "$work/bomb.bz2"
fi
if [[ ! -f $work/bomb.tbz ]]; then
  rm -rf "$work/t" && mkdir "$work/t" && truncate -s 4G "$work/t/zeros"
  tar -cf - -C "$work/t" zeros | bzip2 -9 > "$work/bomb.tbz.part"
  rm -rf "$work/t"
  mv "$work/bomb.tbz.part" "$work/bomb.tbz"
fi
if [[ ! -f $work/streams.bz2 ]]; then
  python3 - "$work/streams.bz2.part" <<'PY'
import bz2, sys
empty = b'BZh9\x17\x72\x45\x38\x50\x90\0\0\0\0'
unit = empty * 99 + bz2.compress(b'x', 9)
with open(sys.argv[1], 'wb') as f:
    for _ in range(375):
        f.write(unit * 100)
PY
  mv "$work/streams.bz2.part" "$work/streams.bz2"
fi
if [[ ! -f $work/real.tbz ]]; then
  # Regular readable files only (no links, nothing the extraction would refuse), in name order,
  # up to REAL_GIB GiB.
  find /usr/lib /usr/share -type f -readable -printf '%s %p\n' 2>/dev/null | sort -k2 |
    awk -v limit=$((real_gib << 30)) '{ t += $1; if (t <= limit) { sub(/^[0-9]+ \//, ""); print } }' \
    > "$work/real.list"
  tar -cf - -C / --no-recursion -T "$work/real.list" 2>/dev/null | lbzip2 -9 -n 8 > "$work/real.tbz.part"
  mv "$work/real.tbz.part" "$work/real.tbz"
fi

# check NAME: the extracted output of NAME is what was packed.
check() {
  case $1 in
  bomb.bz2)
    [[ $(stat -c %s "$x/bomb") == $((4 << 30)) ]] &&
      cmp -s "$x/bomb" <(for b in 000 141 377 132; do head -c 1G /dev/zero | tr '\000' "\\$b"; done) ;;
  bomb.tbz)
    [[ $(stat -c %s "$x/zeros") == $((4 << 30)) ]] && cmp -s "$x/zeros" <(head -c 4G /dev/zero) ;;
  streams.bz2)
    cmp -s "$x/streams" <(head -c 37500 /dev/zero | tr '\000' x) ;;
  real.tbz)
    # Every 50th file, byte for byte.
    awk 'NR % 50 == 1' "$work/real.list" | while read -r f; do cmp -s "/$f" "$x/$f" || exit 1; done ;;
  esac
}

echo "bzip2_memory.sh: $lib; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for f in bomb.bz2 bomb.tbz streams.bz2 real.tbz; do
  echo "  $f: $(stat -L -c %s "$work/$f") bytes"
done
echo
echo "| archive | threads | peak memory | bound | exit | wall time |"
echo "|---|---:|---:|---:|---:|---:|"
for f in ${FILES:-bomb.bz2 bomb.tbz streams.bz2 real.tbz}; do
  list=$threads_list
  [[ $f == real.tbz ]] && list=$real_threads
  checked=0
  for n in $list; do
    rm -rf "$x" && mkdir "$x"
    start=$(date +%s.%N)
    set +e
    kib=$(BRENVIK_THREADS=$n /usr/bin/time -f %M python3 "$work/call.py" "$lib" "-x $work/$f $x/" 2>&1 >/dev/null | tail -n 1)
    rc=$?
    set -e
    end=$(date +%s.%N)
    # The time's own exit status is the program's.
    if [[ $rc == 0 && $checked == 0 ]]; then
      check "$f" || { echo "bzip2_memory.sh: $f extracted wrong" >&2; exit 1; }
      checked=1
    fi
    printf '| %s | %d | %d MiB | %d MiB | %d | %.1f s |\n' "$f" "$n" $((kib / 1024)) $((64 + 8 * n)) \
      "$rc" "$(python3 -c "print($end - $start)")"
  done
done
rm -rf "$x"
if [[ -n ${SMALL_DIR:-} ]]; then
  for f in bomb.bz2 bomb.tbz; do
    for n in $threads_list; do
      find "$SMALL_DIR" -mindepth 1 -delete
      set +e
      kib=$(BRENVIK_THREADS=$n /usr/bin/time -f %M python3 "$work/call.py" "$lib" "-x $work/$f $SMALL_DIR/" 2>&1 >/dev/null | tail -n 1)
      rc=$?
      set -e
      [[ -z $(ls -A "$SMALL_DIR") ]] || { echo "bzip2_memory.sh: $f left files in $SMALL_DIR" >&2; exit 1; }
      printf '| %s, refused (too little space) | %d | %d MiB | %d MiB | %d | |\n' "$f" "$n" \
        $((kib / 1024)) $((64 + 8 * n)) "$rc"
    done
  done
fi
