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

} // namespace brenvik::lzh
