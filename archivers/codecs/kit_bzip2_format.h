// What our bzip2 encoder, the block search and the block decoder share of the format: the
// magics, the coding limits, the CRC (CRC-32, most significant bit first) and the error.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace kit {

// A damaged or truncated bzip2 stream (a CRC that does not match, a block that does not
// decode, missing end). `what` says which.
struct Bzip2Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr uint64_t kBzip2BlockMagic = 0x314159265359ULL; // 48 bits, at any bit position
inline constexpr uint64_t kBzip2EndMagic = 0x177245385090ULL;
inline constexpr int kBzip2GroupSize = 50; // symbols coded with one table
inline constexpr int kBzip2MaxGroups = 6;  // tables in a block
inline constexpr int kBzip2MaxAlpha = 258; // RUNA, RUNB, 255 bytes by their place, the end

// Eight bytes a step: table k gives a byte's contribution followed by k zero bytes.
using Bzip2CrcTables = std::array<std::array<uint32_t, 256>, 8>;
constexpr Bzip2CrcTables MakeBzip2CrcTables() {
    Bzip2CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}
inline constexpr Bzip2CrcTables kBzip2Crc = MakeBzip2CrcTables();

// The running CRC `c` (start with 0xFFFFFFFF, complement at the end) over p[0, n).
inline uint32_t Bzip2Crc(uint32_t c, const uint8_t *p, size_t n) {
    const auto &t = kBzip2Crc;
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t x = c ^ (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
        uint32_t y = uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
        c = t[7][x >> 24] ^ t[6][x >> 16 & 0xFF] ^ t[5][x >> 8 & 0xFF] ^ t[4][x & 0xFF] ^
            t[3][y >> 24] ^ t[2][y >> 16 & 0xFF] ^ t[1][y >> 8 & 0xFF] ^ t[0][y & 0xFF];
    }
    for (; n > 0; --n, ++p)
        c = (c << 8) ^ t[0][(c >> 24) ^ *p];
    return c;
}

// A stream's CRC, from its blocks' CRCs in order.
inline uint32_t Bzip2CombineCrc(uint32_t combined, uint32_t block) {
    return ((combined << 1) | (combined >> 31)) ^ block;
}

} // namespace kit
