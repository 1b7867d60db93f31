#!/usr/bin/env python3
# Writes small RAR 1.5-4.x archives (stored members, host OS Unix, from the RAR 4 block layout):
# good.txt and the hostile members of one case. A Unix symlink keeps its target as its data.
#   rar4_maker.py ARCHIVE CASE [VICTIM_FOLDER]
import struct, sys, zlib


def block(htype, flags, body):
    head = struct.pack('<BHH', htype, flags, 7 + len(body)) + body
    return struct.pack('<H', zlib.crc32(head) & 0xFFFF) + head


def member(name, data, mode):
    name = name.encode()
    # pack size, size, host OS (3 Unix), data CRC, DOS time, version 2.9, method 0x30 (stored),
    # name size, attributes (the Unix mode)
    body = struct.pack('<IIBIIBBHI', len(data), len(data), 3, zlib.crc32(data), 0x5A8E6C00, 29,
                       0x30, len(name), mode) + name
    return block(0x74, 0x8000, body) + data


def file(name, data=b'evil'): return member(name, data, 0o100644)
def symlink(name, target): return member(name, target.encode(), 0o120777)


case = sys.argv[2]
members = {
    'plain': [],
    'linkout': [symlink('l', '../victim')],
    # The name field ends at a NUL (a Unicode form follows it); the target is data of a length.
    'nul': [symlink('up', '..\0'), symlink('d/up2', '../..\0')],
}[case]
with open(sys.argv[1], 'wb') as f:
    f.write(b'Rar!\x1a\x07\x00' + block(0x73, 0, bytes(6)) + file('good.txt', b'good') +
            b''.join(members) + block(0x7B, 0x4000, b''))
