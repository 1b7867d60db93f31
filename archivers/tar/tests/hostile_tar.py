# A tar archive with good.txt and the hostile members of one case ("modes": members with
# setuid, setgid and plain modes instead; "damaged": ok.txt and bad.txt, which declares more
# data than the archive holds).
# Usage: hostile_tar.py ARCHIVE CASE VICTIM_FOLDER
import sys, tarfile, io
def add(t, name, data=b'evil', kind=tarfile.REGTYPE, link='', mode=0o644, size=None):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.mode = mode
    i.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
case, victim = sys.argv[2], sys.argv[3]
if case == 'damaged':
    ok = tarfile.TarInfo('ok.txt'); ok.size = 2
    bad = tarfile.TarInfo('bad.txt'); bad.size = 5 << 20
    with open(sys.argv[1], 'wb') as f:
        f.write(ok.tobuf() + b'ok'.ljust(512, b'\0') + bad.tobuf() + b'x' * 100000)
    sys.exit(0)
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    add(t, 'good.txt', b'good')
    if case == 'dotdot': add(t, '../victim/x.txt')
    if case == 'abs': add(t, victim + '/x.txt')
    if case == 'backslash': add(t, '..\\victim\\x.txt')
    if case == 'drive': add(t, 'C:\\victim\\x.txt')
    if case == 'linkabs': add(t, 'l', kind=tarfile.SYMTYPE, link=victim); add(t, 'l/x.txt')
    if case == 'linkout': add(t, 'l', kind=tarfile.SYMTYPE, link='../victim'); add(t, 'l/x.txt')
    if case == 'through': add(t, 'sub', kind=tarfile.DIRTYPE, mode=0o755); add(t, 'in', kind=tarfile.SYMTYPE, link='sub'); add(t, 'in/new.txt')
    if case == 'hardout': add(t, 'h', kind=tarfile.LNKTYPE, link=victim + '/keep.txt')
    if case == 'harddots': add(t, 'h', kind=tarfile.LNKTYPE, link='../victim/keep.txt')
    if case == 'hardold': add(t, 'h', kind=tarfile.LNKTYPE, link='old.txt')
    if case == 'fifo': add(t, 'pipe', kind=tarfile.FIFOTYPE)
    if case == 'chr': add(t, 'dev', kind=tarfile.CHRTYPE)
    if case == 'blk': add(t, 'blk', kind=tarfile.BLKTYPE)
    if case == 'dup': add(t, 'good.txt', b'second')
    if case == 'modes':
        for name, mode in (('suid', 0o4755), ('sgid', 0o2755), ('mine.txt', 0o644), ('new.txt', 0o600)):
            add(t, name, b'from archive', mode=mode)
