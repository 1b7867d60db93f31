#!/usr/bin/env python3
"""Seeds for fuzz_unpack50: the packed data of every compressed member of the RAR5 fixtures,
and a few streams of our own packer, each behind the target's four-byte prefix (dictionary
bits, unpacked size). Usage: seed_unpack50.py FIXTURE_DIR CORPUS_DIR"""
import glob
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'tests'))
import make_rar5  # noqa: E402


def vint(b, i):
    v = s = 0
    while True:
        c = b[i]
        i += 1
        v |= (c & 0x7F) << s
        s += 7
        if not c & 0x80:
            return v, i


def main():
    fixtures, corpus = sys.argv[1], sys.argv[2]
    os.makedirs(corpus, exist_ok=True)
    n = 0
    for f in sorted(glob.glob(fixtures + '/*rar5*')):
        b = open(f, 'rb').read()
        at = b.find(b'Rar!\x1a\x07\x01\x00')
        if at < 0:
            continue
        i = at + 8
        try:
            while i + 7 < len(b):
                size, j = vint(b, i + 4)
                end = j + size
                kind, k = vint(b, j)
                flags, k = vint(b, k)
                data_size = 0
                if flags & 1:
                    _, k = vint(b, k)
                if flags & 2:
                    data_size, k = vint(b, k)
                if kind == 2:
                    ff, k = vint(b, k)
                    unpacked, k = vint(b, k)
                    _, k = vint(b, k)
                    k += 4 if ff & 2 else 0
                    k += 4 if ff & 4 else 0
                    comp, k = vint(b, k)
                    if (comp >> 7) & 7 and data_size:
                        u = min(unpacked, 0xFFFF)
                        head = bytes([(comp >> 10) & 7, u & 255, u >> 8, 0])
                        open(f'{corpus}/fixture{n}', 'wb').write(head + b[end:end + data_size][:32000])
                        n += 1
                i = end + data_size
        except IndexError:
            pass
    random.seed(3)
    for k, data in enumerate([b'abc' * 300, bytes(random.randrange(4) for _ in range(3000)),
                              b'hello world ' * 100]):
        packed = make_rar5.compress(data)
        open(f'{corpus}/packer{k}', 'wb').write(bytes([0, len(data) & 255, len(data) >> 8, 0]) + packed)


if __name__ == '__main__':
    main()
