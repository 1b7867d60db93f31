#!/bin/sh
# Seeds for arj_fuzz, written into FOLDER (scripts/fuzz.sh calls this): archives that arj makes
# (every method, a volume, a garbled member) and their bare data parts for the decoders.
#
#   archivers/arj/fuzz/seeds.sh FOLDER
set -eu
mkdir -p "$1"
out=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src/d"
python3 - "$tmp/src" <<'PY'
import random, sys
r = random.Random(5)
d = sys.argv[1]
words = ['arj', 'block', 'huffman', 'window', 'match', 'literal', '\n']
open(f'{d}/text.txt', 'w').write(' '.join(r.choice(words) for _ in range(6000)))
open(f'{d}/d/run.bin', 'wb').write(b'a' * 3000 + bytes(r.randrange(256) for _ in range(500)))
open(f'{d}/one', 'w').write('x')
PY
cd "$tmp/src"
for m in 0 1 2 3 4; do
  arj a -r -a1 -m$m -y "$out/m$m.arj" text.txt d one >/dev/null
done
arj a -m1 -gpw -y "$out/garbled.arj" one >/dev/null
arj a -m1 -v10k -y "$tmp/vol.arj" text.txt d >/dev/null && cp "$tmp/vol.arj" "$out/"
# Bare data parts for the decoder: method byte, 3-byte original size, compressed bytes.
python3 - "$out" <<'PY'
import struct, sys
d = sys.argv[1]
for m in range(1, 5):
    a = open(f'{d}/m{m}.arj', 'rb').read()
    p = 4 + struct.unpack_from('<H', a, 2)[0] + 4 + 2
    while a[p:p + 2] == b'\x60\xea':
        size = struct.unpack_from('<H', a, p + 2)[0]
        if size == 0:
            break
        h = a[p + 4:p + 4 + size]
        method, csize, osize = h[5], *struct.unpack_from('<II', h, 12)
        data = a[p + 4 + size + 6:p + 4 + size + 6 + csize]
        if method and osize < (1 << 20):
            open(f'{d}/part{m}-{p}', 'wb').write(bytes([method]) + osize.to_bytes(3, 'little') + data)
        p += 4 + size + 6 + csize
PY
