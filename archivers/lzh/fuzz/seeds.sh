#!/usr/bin/env bash
# Seeds for the LZH reader and decoders (scripts/fuzz.sh): archives of every method and header
# level made by tests/old_lzh.py, or for a decoder, the bare data of their members: 3-byte
# original size, a variant byte (1: the -lh5- window), the compressed bytes.
#   seeds.sh reader|lzs|lz5|lh1|lh4 SEED_FOLDER
set -euo pipefail
what=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import random, sys
r = random.Random(7)
d = sys.argv[1]
words = [b'lzh', b'window', b'match', b'literal', b'  ', b'\n', b'\0\0\0']
open(f'{d}/text', 'wb').write(b'    ' + b''.join(r.choice(words) for _ in range(3000)))
open(f'{d}/bin', 'wb').write(bytes(r.randrange(256) for _ in range(3000)) + b'\xAA' * 500)
open(f'{d}/one', 'wb').write(b'x')
PY
mkdir -p "$work/archives"
for m in lzs lz5 lz4 lh1 lh4 lh5; do
  for lv in 0 1 2 2n; do
    python3 "$here/../tests/old_lzh.py" "$work/archives/$m$lv.lzh" "$m:$lv:text:$work/text" \
      "$m:$lv:bin:$work/bin" "$m:$lv:one:$work/one"
  done
done
if [ "$what" = reader ]; then
  cp "$work"/archives/*.lzh "$out/"
  exit 0
fi
python3 - "$work/archives" "$out" "$what" <<'PY'
import struct, sys
src, out, target = sys.argv[1:]
for m, variant in (('lzs', 0), ('lz5', 0), ('lh1', 0), ('lh4', 0), ('lh5', 1)):
    if (('lh4' if m == 'lh5' else m) != target):
        continue
    a = open(f'{src}/{m}0.lzh', 'rb').read()
    p = 0
    while a[p] != 0:
        size = a[p] + 2
        packed, original = struct.unpack_from('<II', a, p + 7)
        data = a[p + size:p + size + packed]
        open(f'{out}/{m}-{p}', 'wb').write(original.to_bytes(3, 'little') + bytes([variant]) + data)
        p += size + packed
PY
