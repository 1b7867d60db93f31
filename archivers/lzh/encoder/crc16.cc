#include "crc16.h"

#include <array>

namespace brenvik::lzh {
namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
        table[i] = static_cast<uint16_t>(r);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

// A linear map on 16-bit CRC states, as the images of the 16 unit vectors.
using Map = std::array<uint16_t, 16>;

uint16_t Apply(const Map &m, uint16_t v) {
    uint16_t r = 0;
    for (int i = 0; v != 0; ++i, v >>= 1)
        if (v & 1)
            r ^= m[i];
    return r;
}

Map Square(const Map &m) {
    Map r{};
    for (int i = 0; i < 16; ++i)
        r[i] = Apply(m, m[i]);
    return r;
}

} // namespace

// With initial value 0 and no final xor the CRC is linear: crc(A B) = Z^|B|(crc(A)) ^ crc(B),
// Z being one zero byte fed to the register. Z^n is built by squaring.
uint16_t CombineCrc16(uint16_t crc_a, uint16_t crc_b, uint64_t size_b) {
    Map power{};
    for (int i = 0; i < 16; ++i) {
        const uint16_t v = static_cast<uint16_t>(1u << i);
        power[i] = static_cast<uint16_t>(kTable[v & 0xFF] ^ (v >> 8));
    }
    uint16_t crc = crc_a;
    for (; size_b != 0; size_b >>= 1) {
        if (size_b & 1)
            crc = Apply(power, crc);
        power = Square(power);
    }
    return static_cast<uint16_t>(crc ^ crc_b);
}

void Crc16::Update(const uint8_t *data, size_t size) {
    uint16_t crc = value_;
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>(kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8));
    value_ = crc;
}

uint16_t ComputeCrc16(const uint8_t *data, size_t size) {
    Crc16 crc;
    crc.Update(data, size);
    return crc.Value();
}

} // namespace brenvik::lzh
