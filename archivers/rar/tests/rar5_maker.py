# Small RAR5 archives (stored members, from the published RAR 5.0 block layout): good.txt and
# the hostile members of one case, or an encrypted archive.
# Usage: rar5_maker.py ARCHIVE CASE [VICTIM_FOLDER]
import sys, zlib, struct
def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7f; n >>= 7
        if n: out.append(b | 0x80)
        else: out.append(b); return bytes(out)
def block(htype, hflags, body, extra=b'', data=None):
    fields = vint(htype) + vint(hflags | (1 if extra else 0) | (2 if data is not None else 0))
    if extra: fields += vint(len(extra))
    if data is not None: fields += vint(len(data))
    fields += body + extra
    hdr = vint(len(fields)) + fields
    return struct.pack('<I', zlib.crc32(hdr)) + hdr + (data or b'')
def file(name, data=b'', mode=0o100644, isdir=False, redir=None):
    flags = 0x0002 | 0x0004 | (0x0001 if isdir else 0)
    body = vint(flags) + vint(len(data)) + vint(mode) + struct.pack('<I', 1300000000) + struct.pack('<I', zlib.crc32(data))
    body += vint(0) + vint(1) + vint(len(name.encode())) + name.encode()
    extra = b''
    if redir:
        kind, target = redir
        rec = vint(5) + vint(kind) + vint(0) + vint(len(target.encode())) + target.encode()
        extra = vint(len(rec)) + rec
    return block(2, 0, body, extra, data)
SIG = b'Rar!\x1a\x07\x01\x00'
def archive(path, members, encrypted=False):
    out = SIG
    if encrypted:
        out += block(4, 0, vint(0) + vint(0) + bytes([15]) + b'\x11' * 16)
    out += block(1, 0, vint(0))
    for m in members: out += m
    out += block(5, 0, vint(0))
    open(path, 'wb').write(out)
case, victim = sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else '/nonexistent'
good = file('good.txt', b'good')
extra = {
  'plain': [],
  'dotdot': [file('../victim/x.txt', b'evil')],
  'abs': [file(victim + '/x.txt', b'evil')],
  'linkabs': [file('l', b'', 0o120777, redir=(1, victim)), file('l/x.txt', b'evil')],
  'linkout': [file('l', b'', 0o120777, redir=(1, '../victim'))],
  'hardout': [file('h', b'', 0o100644, redir=(4, '../victim/keep.txt'))],
}
if case == 'encrypted': archive(sys.argv[1], [good], True)
else: archive(sys.argv[1], [good] + extra[case])
