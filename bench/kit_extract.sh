#!/bin/sh
# The kit's extraction alone, through tar32 (no decompression, so the disk writer is what is
# timed): a tar of many small files in nested folders and a tar of one large file.
#
#   bench/kit_extract.sh [BUILD_DIR ...]
#
# Each BUILD_DIR holds lib/brenvik/tar32.so (default: build); several are compared on the same
# archives, one after the other per step. FILES (default 20000), BIG_MIB (default 1024), REPS
# (default 5, best wall time kept). Prints one Markdown table.
set -eu
[ $# -eq 0 ] && set -- build
FILES=${FILES:-20000}
BIG_MIB=${BIG_MIB:-1024}
REPS=${REPS:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PY=$(python3 -c 'import sys; print(sys.executable)')

python3 - "$WORK/small" "$FILES" <<'PYEOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%02d" % (i % 50), "e%d" % (i % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "w") as f:
        f.write("line %d\n" % i * (1 + i % 40))
PYEOF
mkdir -p "$WORK/big"
head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom > "$WORK/big/large.bin"
tar -cf "$WORK/small.tar" -C "$WORK/small" .
tar -cf "$WORK/big.tar" -C "$WORK/big" .
rm -rf "$WORK/small" "$WORK/big"

cat > "$WORK/call.py" <<PYEOF
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1] + '/lib/brenvik/tar32.so')
sys.exit(0 if lib.Tar(0, sys.argv[2].encode(), b'', 0) == 0 else 1)
PYEOF

echo "| archive | build | best wall of $REPS |"
echo "|---|---|---|"
for arc in small big; do
  for b in "$@"; do
    B=$(cd "$b" && pwd)
    best=""
    for i in $(seq "$REPS"); do
      rm -rf "$WORK/x"; mkdir "$WORK/x"; sync
      /usr/bin/time -f '%e' -o "$WORK/t" "$PY" "$WORK/call.py" "$B" "-x  $WORK/$arc.tar $WORK/x/ *"
      wall=$(cat "$WORK/t")
      if [ -z "$best" ] || awk "BEGIN { exit !($wall < $best) }"; then best=$wall; fi
    done
    echo "| $arc.tar | $b | $best s |"
  done
done
