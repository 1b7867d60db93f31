#!/usr/bin/env python3
# Writes small GZA/BZA archives (stored records, from the record layout in ../README.md): good.txt
# and the hostile members of one case.
#   hostile_bga.py ARCHIVE CASE [VICTIM_FOLDER | STUB]
# CASE: nul (GZA), nulbza (BZA): names whose folder or file field holds a NUL, which the
# format's lengths allow; nulrun: the GZA of nul as the payload of a self-extracting program
# (STUB, the archive, the trailer).
import struct, sys, zlib


def record(method, folder, file, data):
    folder, file = folder.encode(), file.encode()
    # method, compressed size, size, DOS date and time, attributes (archive), header type,
    # compressed (0: stored), the two name lengths, the names
    body = method + struct.pack('<IIHHBBHHH', len(data), len(data), 0x5A21, 0, 0x20, 0, 0,
                                len(folder), len(file)) + folder + file
    return struct.pack('<I', sum(body) & 0xFFFFFFFF) + body + data


case = sys.argv[2]
method = b'BZ2\0' if case == 'nulbza' else b'GZIP'
archive = b''.join(record(method, *r) for r in [
    ('', 'good.txt', b'good'),
    ('..\0\\', 'x.txt', b'evil'),          # in the folder field
    ('', '..\0\\victim\\x.txt', b'evil'),  # in the file field
])
if case == 'nulrun':
    stub = open(sys.argv[3], 'rb').read()
    archive = stub + archive + struct.pack('<QQIHH8s', len(stub), len(archive),
                                           zlib.crc32(archive), 4, 32, b'BrvkSFX1')
open(sys.argv[1], 'wb').write(archive)
