// Test-only writer of RAR 2.9 data: filter programs with the standard programs' length and
// CRC-32, MSB-first bit records, and LZ blocks of literals with a fixed table, enough to put
// filters and member ends exactly where a test wants them.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

namespace rar29test {

// Bytes of `size` with the given CRC-32 whose XOR is zero, as a standard program's are: random
// bytes, then four solved through the CRC table so that the CRC comes out right.
inline std::vector<uint8_t> ForgeProgram(size_t size, uint32_t crc, unsigned seed) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    std::mt19937 rng(seed);
    for (;;) {
        std::vector<uint8_t> p(size);
        for (auto &b : p)
            b = uint8_t(rng());
        uint32_t state = 0xffffffff;
        for (size_t i = 0; i + 4 < size; i++)
            state = table[(state ^ p[i]) & 0xff] ^ (state >> 8);
        // Walk back from the wanted final state: each step's table entry is the one whose top
        // byte matches.
        uint32_t s = crc ^ 0xffffffff;
        uint8_t idx[4];
        for (int k = 3; k >= 0; k--) {
            unsigned j = 0;
            while ((table[j] >> 24) != (s >> 24))
                j++;
            idx[k] = uint8_t(j);
            s = (s ^ table[j]) << 8;
        }
        for (int k = 0; k < 4; k++) {
            p[size - 4 + k] = uint8_t((state ^ idx[k]) & 0xff);
            state = table[idx[k]] ^ (state >> 8);
        }
        uint8_t x = 0;
        for (auto b : p)
            x ^= b;
        if (x == 0)
            return p;
    }
}

// MSB-first bits, and the variable-length numbers of filter records.
class Record {
public:
    void Bits(uint32_t v, unsigned n) {
        for (int i = int(n) - 1; i >= 0; i--) {
            if (bit_ == 0)
                bytes.push_back(0);
            if (v >> i & 1)
                bytes.back() |= uint8_t(0x80 >> bit_);
            bit_ = (bit_ + 1) & 7;
        }
    }
    void Number(uint32_t v) {
        if (v < 16) {
            Bits(0, 2);
            Bits(v, 4);
        } else if (v < 256) {
            Bits(1, 2);
            Bits(v, 8);
        } else if (v < 65536) {
            Bits(2, 2);
            Bits(v, 16);
        } else {
            Bits(3, 2);
            Bits(v, 32);
        }
    }
    std::vector<uint8_t> bytes;

private:
    unsigned bit_ = 0;
};

// LZ data of literals only: a table where the 256 literals, the end code and the filter code
// all have 9-bit codes (their own values), nothing else.
class LzWriter {
public:
    void Table() {
        out.Bits(0, 2); // LZ, fresh table
        for (int i = 0; i < 20; i++)
            out.Bits(5, 4); // every length code 5 bits long: code = value
        for (int i = 0; i < 258; i++)
            out.Bits(9, 5);
        out.Bits(19, 5); // 138 zeros
        out.Bits(127, 7);
        out.Bits(18, 5); // 8 zeros
        out.Bits(5, 3);
    }
    void Literal(uint8_t b) { out.Bits(b, 9); }
    void Filter(uint8_t first, std::vector<uint8_t> record) {
        if (record.size() < 7)
            record.resize(7); // what follows the fields is not read
        out.Bits(257, 9);
        out.Bits((first & 0xf8) | 6, 8); // length - 7 in the next byte
        out.Bits(uint32_t(record.size() - 7), 8);
        for (auto b : record)
            out.Bits(b, 8);
    }
    // End of the member; `newTable`: the next one starts with a table.
    void EndOfMember(bool newTable) {
        out.Bits(256, 9);
        out.Bits(0, 1);
        out.Bits(newTable, 1);
    }
    Record out;
};

// Delta encoding as the archiver does it: each channel's bytes in turn, each the previous
// minus the current (what the delta filter undoes).
inline std::vector<uint8_t> DeltaEncode(const uint8_t *p, size_t n, unsigned channels) {
    std::vector<uint8_t> out;
    out.reserve(n);
    for (unsigned c = 0; c < channels; c++) {
        uint8_t prev = 0;
        for (size_t i = c; i < n; i += channels) {
            out.push_back(uint8_t(prev - p[i]));
            prev = p[i];
        }
    }
    return out;
}

} // namespace rar29test
