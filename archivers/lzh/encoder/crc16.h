// CRC-16/ARC (reflected polynomial 0xA001, initial 0, no final xor): the
// checksum LZH uses for member data and for level-2 headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brenvik::lzh {

class Crc16 {
public:
    void Update(const uint8_t *data, size_t size);
    uint16_t Value() const { return value_; }

private:
    uint16_t value_ = 0;
};

uint16_t ComputeCrc16(const uint8_t *data, size_t size);

// The CRC of A followed by B from the CRCs of A and of B and B's length: parts of a member
// checked on different threads.
uint16_t CombineCrc16(uint16_t crc_a, uint16_t crc_b, uint64_t size_b);

} // namespace brenvik::lzh
