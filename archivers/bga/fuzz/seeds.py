#!/usr/bin/env python3
"""Seeds for bga_reader_fuzz, written into FOLDER (scripts/fuzz.sh calls this): small archives
of both methods, stored and compressed members, a folder record, CP932 names, and deflate data
wrapped as a zlib stream and as a gzip member.

Usage: seeds.py FOLDER"""
import bz2
import os
import struct
import sys
import zlib


def record(method, folder, name, content, how):
    if how == 'stored':
        data, comp = content, 0
    elif method == b'BZ2\0':
        data, comp = bz2.compress(content, 9), 1
    else:
        c = zlib.compressobj(6, zlib.DEFLATED, {'raw': -15, 'zlib': 15, 'gzip': 31}[how])
        data, comp = c.compress(content) + c.flush(), 1
    f, n = folder.encode('cp932'), name.encode('cp932')
    body = method + struct.pack('<IIHHBBHHH', len(data), len(content), 0x5A21, 0x6000,
                                0x10 if not name else 0x20, 0, comp, len(f), len(n)) + f + n
    return struct.pack('<I', sum(body) & 0xFFFFFFFF) + body + data


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    text = b'the quick brown fox jumps over the lazy dog\n' * 40
    seeds = {
        'gza': record(b'GZIP', 'docs\\', 'a.txt', text, 'raw') +
        record(b'GZIP', 'docs\\', '', b'', 'stored'),
        'bza': record(b'BZ2\0', '', 'b.txt', text, 'bz2') +
        record(b'BZ2\0', '日本\\', 'ソ.txt', b'x', 'stored'),
        'zlib': record(b'GZIP', '', 'z.txt', text, 'zlib'),
        'gzip': record(b'GZIP', '', 'g.txt', text, 'gzip'),
    }
    for k, v in seeds.items():
        with open(os.path.join(out, k), 'wb') as f:
            f.write(v)


main()
