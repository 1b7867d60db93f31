# Small ARJ archives (stored members, host OS Unix, from the ARJ header layout): good.txt and the
# hostile members of one case, "modes" (setuid, setgid and plain members) or "damaged" (ok.txt
# and a bad.txt whose data fails its CRC).
# Usage: hostile_arj.py ARCHIVE CASE [VICTIM_FOLDER]
import struct, sys, zlib

def header(fields, name, exts=()):
    basic = fields + name.encode() + b'\0' + b'\0'
    out = b'\x60\xea' + struct.pack('<H', len(basic)) + basic + struct.pack('<I', zlib.crc32(basic))
    for e in exts:
        out += struct.pack('<H', len(e)) + e + struct.pack('<I', zlib.crc32(e))
    return out + b'\0\0'

def fixed(ftype, size, crc, mode, method=0):
    # first_hdr_size, version, min version, host OS (Unix), flags, method, file type, reserved,
    # time (Unix), compressed size, original size, CRC, filespec position, mode, host data
    return struct.pack('<BBBBBBBBIIIIHHH', 30, 11, 1, 2, 0, method, ftype, 0, 1300000000,
                       size, size, crc, 0, mode & 0xFFFF, 0)

def file(name, data=b'evil', mode=0o100644, crc=None):
    return header(fixed(0, len(data), zlib.crc32(data) if crc is None else crc, mode), name) + data

def folder(name):
    return header(fixed(3, 0, 0, 0o40755), name)

def special(name, kind, data=b''):
    # 'U', 0, kind << 5 | length (31: a 2-byte length follows), then the target or device data
    if len(data) < 31:
        desc = b'U\0' + bytes([kind << 5 | len(data)]) + data
    else:
        desc = b'U\0' + bytes([kind << 5 | 31]) + struct.pack('<H', len(data)) + data
    return header(fixed(6, 0, 0, 0o120777 if kind == 2 else 0o100644), name, [desc])

def symlink(name, target): return special(name, 2, target.encode())
def hardlink(name, target): return special(name, 1, target.encode())

main = header(struct.pack('<BBBBBBBBIIIIHHH', 30, 11, 1, 2, 0, 0, 2, 0, 1300000000, 1300000000,
                          0, 0, 0, 0, 0), 'h.arj')
case, victim = sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else '/nonexistent'
members = {
    'plain': [],
    'dotdot': [file('../victim/x.txt')],
    'abs': [file(victim + '/x.txt')],
    'backslash': [file('..\\victim\\x.txt')],
    'drive': [file('C:\\victim\\x.txt')],
    'linkabs': [symlink('l', victim), file('l/x.txt')],
    'linkout': [symlink('l', '../victim'), file('l/x.txt')],
    'through': [folder('sub'), symlink('in', 'sub'), file('in/new.txt')],
    'hardout': [hardlink('h', victim + '/keep.txt')],
    # Names end at a NUL in this format, link targets carry a length.
    'nul': [symlink('up', '..\0'), symlink('d/up2', '../..\0')],
    'harddots': [hardlink('h', '../victim/keep.txt')],
    'hardold': [hardlink('h', 'old.txt')],
    'fifo': [special('pipe', 0)],
    'chr': [special('dev', 4, bytes(8))],
    'blk': [special('blk', 3, bytes(8))],
    'dup': [file('good.txt', b'second')],
    'modes': [file(n, b'from archive', 0o100000 | m) for n, m in
              (('suid', 0o4755), ('sgid', 0o2755), ('mine.txt', 0o644), ('new.txt', 0o600))],
    'damaged': [file('ok.txt', b'ok'), file('bad.txt', b'x' * 100000, crc=0x12345678)],
}[case]
first = [] if case in ('modes', 'damaged') else [file('good.txt', b'good')]
with open(sys.argv[1], 'wb') as f:
    f.write(main + b''.join(first + members) + b'\x60\xea\0\0')
