# A ZIP archive with good.txt and the hostile members of one case ("modes": members with
# setuid, setgid and plain modes instead; "damaged": ok.txt and bad.txt, whose compressed data
# is damaged).
# Usage: hostile_zip.py ARCHIVE CASE VICTIM_FOLDER
import sys, zipfile, stat
def add(z, name, data=b'evil', mode=0o644, kind=stat.S_IFREG):
    i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = (kind | mode) << 16
    z.writestr(i, data)
case = sys.argv[2]
if case == 'damaged':
    with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('ok.txt', 'ok')
        z.writestr('bad.txt', 'A' * 100000)
    data = bytearray(open(sys.argv[1], 'rb').read())
    at = data.find(b'bad.txt') + 7 + 40   # inside bad.txt's compressed data
    data[at] ^= 0xFF
    open(sys.argv[1], 'wb').write(data)
    sys.exit(0)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    add(z, 'good.txt', b'good')
    if case == 'dotdot': add(z, '../victim/x.txt')
    if case == 'deep': add(z, 'a/../../victim/x.txt')
    if case == 'abs': add(z, sys.argv[3] + '/x.txt')
    if case == 'backslash': add(z, '..\\victim\\x.txt')
    if case == 'drive': add(z, 'C:/victim/x.txt')
    if case == 'linkabs': add(z, 'l', sys.argv[3].encode(), 0o777, stat.S_IFLNK); add(z, 'l/x.txt')
    if case == 'linkout': add(z, 'l', b'../victim', 0o777, stat.S_IFLNK); add(z, 'l/x.txt')
    if case == 'linkchain': add(z, 'd/l', b'..', 0o777, stat.S_IFLNK); add(z, 'm', b'd/l/../victim', 0o777, stat.S_IFLNK)
    if case == 'through': add(z, 'sub/', b'', 0o755, stat.S_IFDIR); add(z, 'in', b'sub', 0o777, stat.S_IFLNK); add(z, 'in/new.txt')
    if case == 'device': add(z, 'dev', b'', 0o644, stat.S_IFCHR)
    if case == 'dup': add(z, 'good.txt', b'second')
    if case == 'modes':
        for name, mode in (('suid', 0o4755), ('sgid', 0o2755), ('mine.txt', 0o644), ('new.txt', 0o600)):
            add(z, name, b'from archive', mode)
