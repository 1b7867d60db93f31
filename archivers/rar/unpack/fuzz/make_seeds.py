#!/usr/bin/env python3
"""Seeds for fuzz_unpack29 from the RAR 2.9 members of the test archives: every compressed
member, and each solid archive as one input of up to four members."""
import os
import struct
import sys

MARK = b"Rar!\x1a\x07\x00"


def members(blob):
    pos = blob.find(MARK)
    if pos < 0:
        return []
    pos += 7
    out = []
    while pos + 7 <= len(blob):
        _, typ, flags, size = struct.unpack_from("<HBHH", blob, pos)
        if size < 7:
            break
        add = 0
        if typ == 0x74:
            pack, unp = struct.unpack_from("<II", blob, pos + 7)
            ver, meth = blob[pos + 24], blob[pos + 25]
            add = pack
            if ver == 29 and meth != 0x30 and (flags & 0xE0) != 0xE0 and not flags & 4:
                data = blob[pos + size:pos + size + pack]
                out.append((flags, unp, data))
        elif typ == 0x7B:
            break
        elif flags & 0x8000:
            add = struct.unpack_from("<I", blob, pos + 7)[0]
        pos += size + add
    return out


def seed(ms):
    n = min(len(ms), 4)
    solid = 0
    for i in range(1, n):
        if ms[i][0] & 0x10:
            solid |= 1 << (i - 1)
    win = (ms[0][0] >> 5) & 7
    body = bytes([0x33, win, (n - 1) | solid << 2])
    for flags, unp, data in ms[:n]:
        body += struct.pack("<I", min(unp, 0xFFFFFF))[:3] + struct.pack("<H", min(len(data), 0xFFFF))
        body += data
    return body


def main(fixtures, outdir):
    os.makedirs(outdir, exist_ok=True)
    count = 0
    for name in sorted(os.listdir(fixtures)):
        path = os.path.join(fixtures, name)
        if not os.path.isfile(path) or os.path.getsize(path) > 200000:
            continue
        ms = members(open(path, "rb").read())
        for i, m in enumerate(ms):
            if len(m[2]) <= 0xFFFF:
                open(os.path.join(outdir, f"{name}.{i}"), "wb").write(seed([m]))
                count += 1
        if len(ms) > 1:
            open(os.path.join(outdir, f"{name}.all"), "wb").write(seed(ms))
            count += 1
    print(f"{count} seeds in {outdir}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
