#!/usr/bin/env python3
"""Writes LZH archives in the methods no tool here writes, for the tests.

    old_lzh.py OUT.lzh METHOD:LEVEL:NAME:FILE ...

METHOD is lzs, lz5, lz4, lh1, lh4 or lh5 (lh4/lh5: one fixed pair of code tables, blocks of at
most 700 codes); LEVEL is 0, 1, 2, 3 or 2n (level 2 without the header CRC extension). Matching is greedy over a window that starts with each
method's pre-filled contents, so data that begins like the pre-fill gives matches reaching
before the first byte. The coding is plain, not small: the archives are checked by lhasa.
"""
import sys


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lz5_fill():
    w = bytearray()
    for v in range(256):
        w += bytes([v]) * 13
    w += bytes(range(256)) + bytes(range(255, -1, -1)) + bytes(128)
    w += b" " * (4096 - len(w))
    return bytes(w)


# window, first write position in the ring, its contents, shortest and longest match
PARAMS = {
    "lzs": (2048, 2048 - 17, b" " * 2048, 2, 17),
    "lz5": (4096, 4096 - 18, lz5_fill(), 3, 18),
    "lh1": (4096, 0, b" " * 4096, 3, 60),
    "lh4": (4096, 0, b" " * 4096, 3, 256),
    "lh5": (8192, 0, b" " * 8192, 3, 256),
}


def items(method, data):
    """Literals (int) and matches (length, ring position or distance - 1)."""
    size, start, ring, shortest, longest = PARAMS[method]
    # The history before byte 0: the ring read backwards from where writing starts.
    history = bytes(ring[(start - size + t) % size] for t in range(size))
    h = history + data
    heads = {}
    for s in range(size - 2):
        heads.setdefault(h[s:s + 3], []).append(s)
    out = []
    k = 0
    while k < len(data):
        at = size + k
        best, best_s = 0, 0
        for s in reversed(heads.get(h[at:at + 3], [])[-200:]):
            if at - s >= size:
                break
            n = 0
            while n < longest and k + n < len(data) and h[s + n] == h[at + n]:
                n += 1
            if n > best:
                best, best_s = n, s
        take = best if best >= shortest else 1
        if best >= shortest:
            if method in ("lzs", "lz5"):
                out.append((best, (start + best_s - size) % size))
            else:
                out.append((best, at - best_s - 1))
        else:
            out.append(data[k])
        for q in range(at, at + take):
            heads.setdefault(h[q:q + 3], []).append(q)
        k += take
    return out


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.acc = self.acc << 1 | (value >> i) & 1
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0

    def done(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
            self.acc = self.n = 0
        return bytes(self.out)


def canonical(lengths):
    codes = {}
    code = 0
    for length in range(1, 17):
        for sym, l in enumerate(lengths):
            if l == length:
                codes[sym] = (code, length)
                code += 1
        code <<= 1
    return codes


def encode_lzs(its):
    b = Bits()
    for it in its:
        if isinstance(it, int):
            b.put(1, 1)
            b.put(it, 8)
        else:
            b.put(0, 1)
            b.put(it[1], 11)
            b.put(it[0] - 2, 4)
    return b.done()


def encode_lz5(its):
    out = bytearray()
    for g in range(0, len(its), 8):
        group = its[g:g + 8]
        flags = 0
        body = bytearray()
        for i, it in enumerate(group):
            if isinstance(it, int):
                flags |= 1 << i
                body.append(it)
            else:
                length, pos = it
                body += bytes([pos & 0xFF, (pos >> 4) & 0xF0 | (length - 3)])
        out += bytes([flags]) + body
    return bytes(out)


class Adaptive:
    """LHarc 1's adaptive Huffman tree (314 symbols), as the decoder keeps it."""
    N = 314
    T = 2 * N - 1
    R = T - 1

    def __init__(self):
        N, T, R = self.N, self.T, self.R
        self.freq = [0] * (T + 1)
        self.son = [0] * T
        self.prnt = [0] * (T + N)
        for i in range(N):
            self.freq[i] = 1
            self.son[i] = i + T
            self.prnt[i + T] = i
        i, j = 0, N
        while j <= R:
            self.freq[j] = self.freq[i] + self.freq[i + 1]
            self.son[j] = i
            self.prnt[i] = self.prnt[i + 1] = j
            i += 2
            j += 1
        self.freq[T] = 0xFFFF
        self.prnt[R] = 0

    def code(self, sym):
        bits = []
        k = self.prnt[sym + self.T]
        while k != self.R:
            bits.append(k & 1)
            k = self.prnt[k]
        return bits[::-1]

    def rebuild(self):
        N, T = self.N, self.T
        f, s = self.freq, self.son
        j = 0
        for i in range(T):
            if s[i] >= T:
                f[j] = (f[i] + 1) // 2
                s[j] = s[i]
                j += 1
        i, j = 0, N
        while j < T:
            fr = f[i] + f[i + 1]
            k = j
            while k > 0 and fr < f[k - 1]:
                k -= 1
            f[k + 1:j + 1] = f[k:j]
            s[k + 1:j + 1] = s[k:j]
            f[k] = fr
            s[k] = i
            i += 2
            j += 1
        for i in range(T):
            k = s[i]
            self.prnt[k] = i
            if k < T:
                self.prnt[k + 1] = i

    def update(self, sym):
        f, s, p, T = self.freq, self.son, self.prnt, self.T
        if f[self.R] == 0x8000:
            self.rebuild()
        c = p[sym + T]
        while True:
            f[c] += 1
            k = f[c]
            l = c + 1
            if k > f[l]:
                while k > f[l + 1]:
                    l += 1
                f[c] = f[l]
                f[l] = k
                i = s[c]
                p[i] = l
                if i < T:
                    p[i + 1] = l
                j = s[l]
                s[l] = i
                p[j] = c
                if j < T:
                    p[j + 1] = c
                s[c] = j
                c = l
            c = p[c]
            if c == 0:
                break


LH1_POSITION = canonical([3] * 1 + [4] * 3 + [5] * 8 + [6] * 12 + [7] * 24 + [8] * 16)


def encode_lh1(its):
    b = Bits()
    tree = Adaptive()
    for it in its:
        sym = it if isinstance(it, int) else 256 + it[0] - 3
        for bit in tree.code(sym):
            b.put(bit, 1)
        tree.update(sym)
        if not isinstance(it, int):
            code, width = LH1_POSITION[it[1] >> 6]
            b.put(code, width)
            b.put(it[1] & 63, 6)
    return b.done()


# One pair of tables for every block: literal/length codes of 8 (symbols 0 and 1) and 9 bits,
# position slots of 3 (0 and 1) and 4 bits.
C_LENGTHS = [8, 8] + [9] * 508
P_LENGTHS = [3, 3] + [4] * 12
C_CODES = canonical(C_LENGTHS)
P_CODES = canonical(P_LENGTHS)


def encode_lh45(its, block=700):
    b = Bits()
    for g in range(0, len(its), block):
        group = its[g:g + block]
        b.put(len(group), 16)
        # T: lengths for symbols 0-11 (10 and 11 take 1 bit: C lengths 8 and 9).
        b.put(12, 5)
        for _ in range(3):
            b.put(0, 3)
        b.put(3, 2)  # three zero lengths after the third
        for _ in range(6, 10):
            b.put(0, 3)
        b.put(1, 3)
        b.put(1, 3)
        b.put(510, 9)
        for l in C_LENGTHS:
            b.put(0 if l == 8 else 1, 1)
        b.put(14, 4)
        for l in P_LENGTHS:
            b.put(l, 3)
        for it in group:
            if isinstance(it, int):
                b.put(*C_CODES[it])
                continue
            length, d = it
            b.put(*C_CODES[256 + length - 3])
            slot = d.bit_length()
            b.put(*P_CODES[slot])
            if slot > 1:
                b.put(d - (1 << (slot - 1)), slot - 1)
    return b.done()


def pack(method, data):
    if method == "lz4":
        return data
    its = items(method, data)
    return {"lzs": encode_lzs, "lz5": encode_lz5, "lh1": encode_lh1,
            "lh4": encode_lh45, "lh5": encode_lh45}[method](its)


def le(v, n):
    return v.to_bytes(n, "little")


def header(method, level, name, data, packed):
    m = ("-%s-" % method).encode()
    crc = le(crc16(data), 2)
    if level in ("0", "1"):
        level = int(level)
        ext = b""
        if level == 1:
            ext = b"\x54" + le(0x60000000, 4) + le(0, 2)  # Unix time, then the end
        h = m + le(len(packed) + len(ext), 4) + le(len(data), 4) + le(0x5A210000, 4)
        h += bytes([0x20, level, len(name)]) + name + crc
        if level == 1:
            h += b"U" + le(len(ext), 2)
        return bytes([len(h), sum(h) & 0xFF]) + h + ext
    if level == "3":
        # 32-bit sizes throughout: the header CRC and the name, each with its next size.
        body = bytearray(b"\x00\0\0" + le(5 + len(name), 4) + b"\x01" + name + le(0, 4))
        h = bytearray(le(4, 2) + m + le(len(packed), 4) + le(len(data), 4) + le(0x60000000, 4))
        h += bytes([0x20, 3]) + crc + b"U" + le(32 + len(body), 4) + le(7, 4) + body
        h[33:35] = le(crc16(h), 2)
        return bytes(h)
    exts = [(0x01, name)] if level == "2n" else [(0x00, b"\0\0"), (0x01, name)]
    body = bytearray()
    for i, (t, d) in enumerate(exts):
        body += bytes([t]) + d
        body += le(len(exts[i + 1][1]) + 3 if i + 1 < len(exts) else 0, 2)
    total = 26 + len(body)
    if total & 0xFF == 0:
        body += b"\0"
        total += 1
    h = bytearray(le(total, 2) + m + le(len(packed), 4) + le(len(data), 4) + le(0x60000000, 4))
    h += bytes([0x20, 2]) + crc + b"U" + le(len(exts[0][1]) + 3, 2) + body
    if level != "2n":
        h[27:29] = le(crc16(h), 2)
    return bytes(h)


def main():
    out = bytearray()
    for member in sys.argv[2:]:
        method, level, name, path = member.split(":", 3)
        data = open(path, "rb").read()
        packed = pack(method, data)
        out += header(method, level, name.encode(), data, packed) + packed
    out += b"\0"
    open(sys.argv[1], "wb").write(out)


if __name__ == "__main__":
    main()
