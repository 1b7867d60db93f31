#!/usr/bin/env python3
# Writes small RAR5 archives (stored members, from the published RAR 5.0 block layout): the
# real tools cannot be run here, and hostile names need an archive made to order.
#   rar5_maker.py ARCHIVE CASE [VICTIM_FOLDER]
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
def file(name, data=b'', mode=0o100644, isdir=False, redir=None, copy_of=None, comp=0, blake=None):
    flags = 0x0002 | (0x0004 if blake is None else 0) | (0x0001 if isdir else 0)
    # A file copy stores no data: its size is that of the member it repeats, its checksum that
    # of the data it stores (none), as RAR writes it.
    real = copy_of if copy_of is not None else data
    body = vint(flags) + vint(len(real)) + vint(mode) + struct.pack('<I', 1300000000)
    if blake is None: body += struct.pack('<I', zlib.crc32(data))
    body += vint(comp) + vint(1) + vint(len(name.encode())) + name.encode()
    extra = b''
    if blake is not None:
        digest = blake2sp(data)
        if blake == 'bad': digest = bytes([digest[0] ^ 1]) + digest[1:]
        rec = vint(2) + vint(0) + digest
        extra += vint(len(rec)) + rec
    if redir:
        kind, target = redir
        rec = vint(5) + vint(kind) + vint(0) + vint(len(target.encode())) + target.encode()
        extra += vint(len(rec)) + rec
    return block(2, 0, body, extra, data)
def blake2sp(data):
    import hashlib
    leaves = [hashlib.blake2s(digest_size=32, fanout=8, depth=2, node_offset=i, node_depth=0,
                              inner_size=32, last_node=(i == 7)) for i in range(8)]
    for j in range(0, len(data), 64):
        leaves[(j // 64) % 8].update(data[j:j + 64])
    root = hashlib.blake2s(digest_size=32, fanout=8, depth=2, node_offset=0, node_depth=1,
                           inner_size=32, last_node=True)
    for l in leaves: root.update(l.digest())
    return root.digest()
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
  # Names and targets carry lengths: a NUL inside is a byte like another to the format.
  'nul': [file('..\0/x.txt', b'evil'), file('..\0/victim/x.txt', b'evil'),
          file('up', b'', 0o120777, redir=(1, '..\0')),
          file('d/up2', b'', 0o120777, redir=(1, '../..\0'))],
  'copy': [file('c.txt', redir=(5, 'good.txt'), copy_of=b'good')],
  'copymissing': [file('c.txt', redir=(5, 'absent.txt'), copy_of=b'gone')],
  # RAR 7 coding, method 3, a 256 TiB dictionary: more than any memory.
  'blake': [file('c.txt', b'hashed ' * 300, blake='good')],
  'blakebad': [file('c.txt', b'hashed ' * 300, blake='bad')],
  'hugedict': [file('c.txt', b'\x00' * 16, comp=1 | (3 << 7) | (31 << 10))],
}
if case == 'encrypted': archive(sys.argv[1], [good], True)
else: archive(sys.argv[1], [good] + extra[case])
