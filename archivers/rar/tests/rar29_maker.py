#!/usr/bin/env python3
# Writes RAR 2.x-4.x archives (the RAR 4 block layout) for cases no fixture shows:
#   rar29_maker.py ARCHIVE CASE [FIXTURE_DIR]
# owner20     a Unix file followed by the old-style Unix owner sub-block (type 0x77, sub-type
#             0x0101): its head size counts the fixed fields only, the owner and group names
#             follow it as the block's data, and the head CRC covers them too
# owner20bad  the same with its group name damaged: the CRC does not match
# owner30     the same owner as a RAR 3.x service header named UOW (type 0x7A)
# ppmdsolid   one solid stream of PPMd members with names outside the Basic Multilingual
#             Plane: packed data taken from the fixture test_read_format_rar_compress_best.rar
#             (each member starts a PPMd block of its own, as a solid member does)
# lonehigh    a member whose Unicode name holds a high surrogate with nothing after it
import struct, sys, zlib


def crc16(data): return zlib.crc32(data) & 0xFFFF


def block(htype, flags, body):
    head = struct.pack('<BHH', htype, flags, 7 + len(body)) + body
    return struct.pack('<H', crc16(head)) + head


def utf16_units(text):
    raw = text.encode('utf-16-le')
    return [raw[i] | raw[i + 1] << 8 for i in range(0, len(raw), 2)]


def compact_unicode(oem, units):
    """RAR's encoded Unicode name: a high byte, then 2-bit opcodes four to a flags byte
    (0 low byte, 1 low byte under the high byte, 2 whole unit, 3 a run of the OEM name)."""
    highs = [u >> 8 for u in units if u >> 8]
    high = max(set(highs), key=highs.count) if highs else 0
    ops = []
    i = 0
    while i < len(units):
        run = 0
        while (i + run < len(units) and i + run < len(oem) and run < 129 and
               units[i + run] == oem[i + run]):
            run += 1
        u = units[i]
        if run >= 3:
            ops.append((3, bytes([run - 2])))
            i += run
            continue
        if u >> 8 == 0:
            ops.append((0, bytes([u])))
        elif u >> 8 == high:
            ops.append((1, bytes([u & 0xFF])))
        else:
            ops.append((2, bytes([u & 0xFF, u >> 8])))
        i += 1
    out = bytearray([high])
    for g in range(0, len(ops), 4):
        group = ops[g:g + 4]
        flags = 0
        for k, (op, _) in enumerate(group):
            flags |= op << (6 - 2 * k)
        out.append(flags)
        for _, data in group:
            out += data
    return bytes(out)


def file_head(name_field, pack, unp, crc, flags, host=3, ver=29, method=0x30, attr=0o100644):
    body = struct.pack('<IIBIIBBHI', pack, unp, host, crc, 0x5A8E6C00, ver, method,
                       len(name_field), attr) + name_field
    return block(0x74, 0x8000 | flags, body)


def unicode_name(text):
    units = utf16_units(text)
    oem = bytes(u if u < 0x80 else ord('?') for u in units)
    return oem + b'\0' + compact_unicode(oem, units), oem


def members(path):
    """(name, flags, head bytes, packed data) of each file member of a RAR 2.9 archive."""
    d = open(path, 'rb').read()
    p, out = 7, []
    while p + 7 <= len(d):
        _, t, fl, sz = struct.unpack_from('<HBHH', d, p)
        add = struct.unpack_from('<I', d, p + 7)[0] if t in (0x74, 0x7A) or fl & 0x8000 else 0
        if t == 0x74:
            ns = struct.unpack_from('<H', d, p + 26)[0]
            out.append((d[p + 32:p + 32 + ns], fl, d[p:p + sz], d[p + sz:p + sz + add]))
        p += sz + add
    return out


MAIN_SOLID = 0x0008
FILE_SOLID, FILE_UNICODE, DICT_4M = 0x0010, 0x0200, 0x00C0
case = sys.argv[2]
main_flags = 0
body = b''
if case in ('owner20', 'owner20bad', 'owner30'):
    data = b'owned by someone\n'
    body += file_head(b'owned.txt', len(data), len(data), zlib.crc32(data), 0) + data
    owner, group = b'alice', b'staff'
    if case.startswith('owner20'):
        fixed = struct.pack('<BHHIHBHH', 0x77, 0x8000, 18, len(owner) + len(group), 0x0101, 0,
                            len(owner), len(group))
        crc = crc16(fixed + owner + group)
        if case == 'owner20bad':  # a group name damaged after the CRC was taken
            group = b'stuff'
        body += struct.pack('<H', crc) + fixed + owner + group
    else:
        sub = struct.pack('<HH', len(owner), len(group)) + owner + group
        # A service header shares the file header's layout; its own fields follow the name.
        svc = struct.pack('<IIBIIBBHI', 0, 0, 3, 0, 0, 29, 0x30, 3, 0) + b'UOW' + sub
        body += block(0x7A, 0x8000, svc)
    data = b'after the owner\n'
    body += file_head(b'next.txt', len(data), len(data), zlib.crc32(data), 0) + data
elif case == 'ppmdsolid':
    main_flags = MAIN_SOLID
    src = {m[0]: m for m in members(sys.argv[3] + '/test_read_format_rar_compress_best.rar')}
    picks = [(b'LibarchiveAddingTest.html', '\U0001D400\U0001D401 bold.html'),
             (b'testdir\\test.txt', '\U0001D4AE\U0001D4CE script \u00e9.txt'),
             (b'testdir\\LibarchiveAddingTest.html', 'again \U0001F600.html')]
    for k, (old, new) in enumerate(picks):
        _, _, head, packed = src[old]
        unp, _, crc = struct.unpack_from('<IBI', head, 11)
        field, _ = unicode_name(new)
        flags = FILE_UNICODE | DICT_4M | (FILE_SOLID if k else 0)
        body += file_head(field, len(packed), unp, crc, flags, method=0x35) + packed
elif case == 'lonehigh':
    data = b'plain\n'
    body += file_head(b'good.txt', len(data), len(data), zlib.crc32(data), 0) + data
    units = utf16_units('bad') + [0xD835] + utf16_units('.txt')
    oem = b'bad?.txt'
    field = oem + b'\0' + compact_unicode(oem, units)
    body += file_head(field, len(data), len(data), zlib.crc32(data), FILE_UNICODE) + data
else:
    sys.exit('unknown case ' + case)
with open(sys.argv[1], 'wb') as f:
    f.write(b'Rar!\x1a\x07\x00' + block(0x73, main_flags, bytes(6)) + body +
            block(0x7B, 0x4000, b''))
