#!/usr/bin/env python3
"""Writes a compressed RAR5 archive of the given files, for the RAR tests and benchmark: no RAR
packer can be run here. Greedy LZ77 over a 4 MiB dictionary, Huffman tables per block from the
block's own statistics, no repeat codes and no filters; the layout follows the published RAR
5.0 format. unar and bsdtar read what it writes, which checks it independently.

Usage: make_rar5.py [--solid] OUT.rar BASE ITEM...
  ITEM is a file (member name relative to BASE) or NAME=>TARGET, a file-copy reference to the
  member TARGET written before it. With --solid the files form one solid stream.
"""
import heapq
import os
import struct
import sys
import zlib

DICT_BITS = 5  # 128 KiB << 5 = 4 MiB
WINDOW = 0x20000 << DICT_BITS
NC, DC, LDC, RC, BC = 306, 64, 16, 44, 20
BLOCK_INPUT = 1 << 20


def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        if bits == 0:
            return
        self.acc = (self.acc << bits) | (value & ((1 << bits) - 1))
        self.n += bits
        while self.n >= 8:
            self.n -= 8
            self.out.append((self.acc >> self.n) & 0xFF)
        self.acc &= (1 << self.n) - 1

    def finish(self):
        used = self.n
        if self.n:
            self.out.append((self.acc << (8 - self.n)) & 0xFF)
            self.acc = self.n = 0
        return bytes(self.out), (used if used else 8)


def lengths_for(freqs, limit=15):
    """Huffman code lengths, at most `limit` bits (frequencies halved until they fit)."""
    freqs = list(freqs)
    while True:
        live = [(f, i) for i, f in enumerate(freqs) if f > 0]
        lens = [0] * len(freqs)
        if not live:
            return lens
        if len(live) == 1:
            lens[live[0][1]] = 1
            return lens
        heap = [(f, n, [i]) for n, (f, i) in enumerate(live)]
        heapq.heapify(heap)
        counter = len(heap)
        while len(heap) > 1:
            f1, _, a = heapq.heappop(heap)
            f2, _, b = heapq.heappop(heap)
            for i in a + b:
                lens[i] += 1
            heapq.heappush(heap, (f1 + f2, counter, a + b))
            counter += 1
        if max(lens) <= limit:
            return lens
        freqs = [(f + 1) // 2 if f else 0 for f in freqs]


def codes_for(lens):
    """Canonical codes: by length, then by symbol."""
    codes = [0] * len(lens)
    code = 0
    for length in range(1, 16):
        for sym, l in enumerate(lens):
            if l == length:
                codes[sym] = code
                code += 1
        code <<= 1
    return codes


def length_slot(stored):
    v = stored - 2
    if v < 8:
        return v, 0, 0
    hb = v.bit_length() - 1
    lbits = hb - 2
    top = v >> lbits
    return 4 * (lbits + 1) + (top & 3), lbits, v & ((1 << lbits) - 1)


def dist_slot(d):
    v = d - 1
    if v < 4:
        return v, 0, 0
    hb = v.bit_length() - 1
    dbits = hb - 1
    top = v >> dbits
    return 2 * (dbits + 1) + (top & 1), dbits, v & ((1 << dbits) - 1)


def bonus(d):
    return (d > 0x100) + (d > 0x2000) + (d > 0x40000)


def tokens(data, start=0, heads=None):
    """Greedy LZ77 over data[start:], matches reaching back into all of data: literals and
    (length, distance) pairs."""
    if heads is None:
        heads = {}
    i, n = start, len(data)
    out = []
    mv = memoryview(data)
    while i < n:
        best_len = 0
        best_dist = 0
        if i + 4 <= n:
            key = bytes(mv[i:i + 4])
            j = heads.get(key)
            heads[key] = i
            if j is not None and i - j <= WINDOW - 0x1100:
                hi = min(0x1001, n - i)
                if mv[j:j + 4] == mv[i:i + 4]:
                    # longest prefix by doubling, then bisection
                    step = 4
                    while step * 2 <= hi and mv[j:j + step * 2] == mv[i:i + step * 2]:
                        step *= 2
                    lo, hi2 = step, min(step * 2, hi)
                    while lo < hi2:
                        mid = (lo + hi2 + 1) // 2
                        if mv[j:j + mid] == mv[i:i + mid]:
                            lo = mid
                        else:
                            hi2 = mid - 1
                    d = i - j
                    if lo - bonus(d) >= 2:
                        best_len, best_dist = lo, d
        if best_len:
            out.append((best_len, best_dist))
            # index a few positions inside the match too
            for k in range(i + 1, min(i + best_len, n - 4), 7):
                heads[bytes(mv[k:k + 4])] = k
            i += best_len
        else:
            out.append(data[i])
            i += 1
    return out


def encode_block(toks, last):
    main = [0] * NC
    dist = [0] * DC
    low = [0] * LDC
    rep = [0] * RC
    coded = []
    for t in toks:
        if isinstance(t, int):
            main[t] += 1
            coded.append((t,))
            continue
        length, d = t
        stored = length - bonus(d)
        ls, lbits, lextra = length_slot(stored)
        ds, dbits, dextra = dist_slot(d)
        main[262 + ls] += 1
        dist[ds] += 1
        if dbits >= 4:
            low[dextra & 15] += 1
        coded.append((262 + ls, lbits, lextra, ds, dbits, dextra))
    lens = lengths_for(main) + lengths_for(dist) + lengths_for(low) + lengths_for(rep)
    # The length table's own code: lengths 0..15 sent as symbols, no run codes.
    bc_freq = [0] * BC
    for l in lens:
        bc_freq[l] += 1
    bc_lens = lengths_for(bc_freq, 15)
    bc_codes = codes_for(bc_lens)
    # Each table has its own canonical code.
    codes = (codes_for(lens[:NC]) + codes_for(lens[NC:NC + DC]) +
             codes_for(lens[NC + DC:NC + DC + LDC]) + codes_for(lens[NC + DC + LDC:]))
    b = Bits()
    for l in bc_lens:
        if l == 15:
            b.put(15, 4)
            b.put(0, 4)
        else:
            b.put(l, 4)
    for l in lens:
        b.put(bc_codes[l], bc_lens[l])
    main_off, dist_off, low_off = 0, NC, NC + DC
    for c in coded:
        sym = c[0]
        b.put(codes[main_off + sym], lens[main_off + sym])
        if sym < 256:
            continue
        _, lbits, lextra, ds, dbits, dextra = c
        b.put(lextra, lbits)
        b.put(codes[dist_off + ds], lens[dist_off + ds])
        if dbits >= 4:
            b.put(dextra >> 4, dbits - 4)
            lo = dextra & 15
            b.put(codes[low_off + lo], lens[low_off + lo])
        else:
            b.put(dextra, dbits)
    body, bitsize = b.finish()
    size = len(body)
    size_bytes = 1 if size < 0x100 else 2 if size < 0x10000 else 3
    flags = (bitsize - 1) | ((size_bytes - 1) << 3) | 0x80 | (0x40 if last else 0)
    sb = size.to_bytes(size_bytes, 'little')
    check = 0x5A ^ flags
    for x in sb:
        check ^= x
    return bytes([flags, check & 0xFF]) + sb + body


def compress(data, start=0, heads=None):
    """The packed stream of data[start:]; earlier bytes are the solid stream before it."""
    if len(data) == start:
        return b''
    toks = tokens(data, start, heads)
    out = bytearray()
    chunk, size = [], 0
    blocks = []
    for t in toks:
        chunk.append(t)
        size += 1 if isinstance(t, int) else t[0]
        if size >= BLOCK_INPUT:
            blocks.append(chunk)
            chunk, size = [], 0
    if chunk:
        blocks.append(chunk)
    for k, blk in enumerate(blocks):
        out += encode_block(blk, k == len(blocks) - 1)
    return bytes(out)


def block(htype, hflags, body, data=b'', extra=b''):
    fields = vint(htype) + vint(hflags | (2 if data else 0) | (1 if extra else 0))
    if extra:
        fields += vint(len(extra))
    if data:
        fields += vint(len(data))
    fields += body + extra
    hdr = vint(len(fields)) + fields
    return struct.pack('<I', zlib.crc32(hdr)) + hdr + data


def main():
    args = sys.argv[1:]
    solid = args[0] == '--solid'
    if solid:
        args = args[1:]
    out_path, base, items = args[0], args[1], args[2:]
    out = bytearray(b'Rar!\x1a\x07\x01\x00')
    out += block(1, 0, vint(4 if solid else 0))
    stream, heads, seen, first = b'', {}, {}, True
    for item in items:
        if '=>' in item:
            name, target = item.split('=>')
            data = seen[target]
            redir = vint(5) + vint(5) + vint(0) + vint(len(target.encode())) + target.encode()
            extra = vint(len(redir)) + redir
            # RAR stores no data for a copy, and the checksum of that: the CRC-32 of nothing.
            body = (vint(0x0004) + vint(len(data)) + vint(0o100644) +
                    struct.pack('<I', zlib.crc32(b'')) + vint(0) + vint(1) +
                    vint(len(name.encode())) + name.encode())
            out += block(2, 0, body, extra=extra)
            continue
        data = open(item, 'rb').read()
        name = os.path.relpath(item, base)
        seen[name] = data
        if solid:
            # Matches never cross into the next member: the stream so far, then this file.
            start = len(stream)
            stream += data
            packed = compress(stream, start, heads)
        else:
            packed = compress(data)
        comp = ((3 << 7) | (DICT_BITS << 10) | (0x40 if solid and not first else 0)) if data else 0
        if data:
            first = False
        body = (vint(0x0004) + vint(len(data)) + vint(0o100644) +
                struct.pack('<I', zlib.crc32(data)) + vint(comp) + vint(1) +
                vint(len(name.encode())) + name.encode())
        out += block(2, 0, body, data=packed)
    out += block(5, 0, vint(0))
    open(out_path, 'wb').write(out)


if __name__ == '__main__':
    main()
