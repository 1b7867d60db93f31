#!/bin/sh
# Seeds for sfx_payload_fuzz, written into FOLDER (scripts/fuzz.sh calls this): the format byte,
# then a small archive of each kind (ZIP by zip, CAB by gcab, LZH from the LZH library's
# fixtures, GZA made here), the window's conversation lines, and a whole program file.
#
#   archivers/sfx/fuzz/seeds.sh FOLDER
set -eu
out=$1
src=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && mkdir -p d/sub && printf 'hello hello hello\n' > d/a.txt && : > d/sub/e &&
  zip -qr s.zip d && gcab -c s.cab d/a.txt >/dev/null 2>&1 || true)
# LZH cannot be made by a tool here: the LZH library's test fixtures (libarchive's, small).
for f in "$src"/archivers/lzh/tests/fixtures/test_read_format_lha_header0.lzh \
         "$src"/archivers/lzh/tests/fixtures/test_read_format_lha_lh6.lzh; do
  [ -f "$f" ] && cp "$f" "$tmp/$(basename "$f")"
done
python3 - "$out" "$tmp" <<'PY'
import os, struct, sys, zlib
out, seeds = sys.argv[1], sys.argv[2]
def put(name, tag, data):
    open(os.path.join(out, name), 'wb').write(bytes([tag]) + data)
lzh = [n for n in os.listdir(seeds) if n.endswith('.lzh')]
for name, tag in [('s.zip', 5), ('s.cab', 2)] + [(n, 1) for n in lzh]:
    p = os.path.join(seeds, name)
    if os.path.exists(p):
        put(name, tag, open(p, 'rb').read())
text = b'the quick brown fox jumps over the lazy dog\n' * 20
c = zlib.compressobj(6, zlib.DEFLATED, -15)
data = c.compress(text) + c.flush()
body = b'GZIP' + struct.pack('<IIHHBBHHH', len(data), len(text), 0x5A21, 0x6000, 0x20, 0, 1,
                             5, 5) + b'docs\\a.txt' + data
put('gza', 3, struct.pack('<I', sum(body) & 0xFFFFFFFF) + body)
# Lines of the window's conversation.
put('lines', 0xFF, 'title\t資料.run\nchoose\t/tmp/a\\tb\nprogress\t1\t2\tm\\n\nend\tok\tx\\\\\n'.encode())
# A whole program file: a prefix, the archive, the trailer.
z = open(os.path.join(seeds, 's.zip'), 'rb').read() if os.path.exists(os.path.join(seeds, 's.zip')) else b''
if z:
    trailer = struct.pack('<QQIHH', 8, len(z), zlib.crc32(z), 1, 32) + b'BrvkSFX1'
    put('program', 0, b'\x7fELF1234' + z + trailer)
PY
