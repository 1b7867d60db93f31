#!/bin/sh
# What judging the names over the whole archive costs: a .tar.gz whose names are EUC-JP (a second
# pass over its headers, so the stream is decompressed twice) against the same with ASCII names
# (no pass), and a ZIP of many members named in code page 932 (its central directory read
# first) against the same with ASCII names.
#
#   bench/names.sh [BUILD_DIR ...]
#
# Each BUILD_DIR holds lib/brenvik/tar32.so and Unzip32.so (default: build). FILES (default
# 20000 small files), BIG_MIB (default 256, one file of base64 text beside them), REPS
# (default 5, best wall time kept). Prints one Markdown table.
set -eu
[ $# -eq 0 ] && set -- build
FILES=${FILES:-20000}
BIG_MIB=${BIG_MIB:-256}
REPS=${REPS:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PY=$(python3 -c 'import sys; print(sys.executable)')

python3 - "$WORK" "$FILES" <<'PYEOF'
import os, sys, zipfile
work, n = sys.argv[1], int(sys.argv[2])
for tag, enc, stem in (("ascii", "ascii", "file"), ("eucjp", "euc_jp", "日本語のファイル")):
    root = os.path.join(work, tag).encode()
    for i in range(n):
        d = os.path.join(root, ("d%02d" % (i % 50)).encode())
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, ("%s%06d.txt" % (stem, i)).encode(enc)), "w") as f:
            f.write("line %d\n" % i * (1 + i % 40))
class Raw(zipfile.ZipInfo):
    def __init__(self, raw):
        super().__init__(raw.decode("latin-1"))
        self.raw, self.create_system = raw, 0
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits & ~0x800
for tag, enc, folder, stem in (("ascii", "ascii", "folder", "file"), ("cp932", "cp932", "フォルダ", "ファイル")):
    with zipfile.ZipFile(os.path.join(work, tag + ".zip"), "w") as z:
        for i in range(n):
            z.writestr(Raw(("%s\\%02d\\%s%06d.txt" % (folder, i % 50, stem, i)).encode(enc)), "x" * (i % 100))
PYEOF
for tag in ascii eucjp; do
  base64 /dev/urandom | head -c "$((BIG_MIB * 1024 * 1024))" > "$WORK/$tag/large.txt"
  tar -czf "$WORK/$tag.tar.gz" -C "$WORK/$tag" .
  rm -rf "$WORK/$tag"
done

cat > "$WORK/call.py" <<PYEOF
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1] + '/lib/brenvik/' + sys.argv[2])
sys.exit(0 if getattr(lib, sys.argv[3])(0, sys.argv[4].encode(), b'', 0) == 0 else 1)
PYEOF

echo "| archive | build | best wall of $REPS |"
echo "|---|---|---|"
for arc in ascii.tar.gz eucjp.tar.gz ascii.zip cp932.zip; do
  case $arc in
    *.zip) so=Unzip32.so entry=UnZip sw=-x ;;
    *) so=tar32.so entry=Tar sw=-x ;;
  esac
  for b in "$@"; do
    B=$(cd "$b" && pwd)
    best=""
    for i in $(seq "$REPS"); do
      rm -rf "$WORK/x"; mkdir "$WORK/x"; sync
      /usr/bin/time -f '%e' -o "$WORK/t" "$PY" "$WORK/call.py" "$B" $so $entry \
        "$sw  $WORK/$arc $WORK/x/ *" 2>/dev/null || echo "($arc failed in $b)" >&2
      wall=$(tail -1 "$WORK/t")
      if [ -z "$best" ] || awk "BEGIN { exit !($wall < $best) }"; then best=$wall; fi
    done
    echo "| $arc | $b | $best s |"
  done
done
