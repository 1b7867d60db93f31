// MSB-first bit packing, as the -lh5- stream wants: each byte fills from
// bit 7 down, and the last byte is padded with zero bits.
#pragma once

#include <cstdint>
#include <vector>

namespace brenvik::lzh {

class BitWriter {
public:
    // Appends the low `count` bits of `value` (count <= 32).
    void Put(int count, uint32_t value) {
        acc_ = (acc_ << count) | (value & ((uint64_t{1} << count) - 1));
        bits_ += count;
        if (bits_ >= 32) {
            bits_ -= 32;
            const uint32_t word = static_cast<uint32_t>(acc_ >> bits_);
            bytes_.push_back(static_cast<uint8_t>(word >> 24));
            bytes_.push_back(static_cast<uint8_t>(word >> 16));
            bytes_.push_back(static_cast<uint8_t>(word >> 8));
            bytes_.push_back(static_cast<uint8_t>(word));
        }
    }

    // Pads the pending bits to a whole byte.
    void PadToByte() {
        while (bits_ >= 8) {
            bits_ -= 8;
            bytes_.push_back(static_cast<uint8_t>(acc_ >> bits_));
        }
        if (bits_ > 0) {
            bytes_.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
            bits_ = 0;
        }
    }

    // Moves the whole pending bytes to Bytes() and returns the bits left (fewer than 8), their
    // count in *count: the end of a stream that another one continues.
    uint32_t TakePartialByte(int *count) {
        while (bits_ >= 8) {
            bits_ -= 8;
            bytes_.push_back(static_cast<uint8_t>(acc_ >> bits_));
        }
        *count = bits_;
        const uint32_t value = static_cast<uint32_t>(acc_ & ((uint64_t{1} << bits_) - 1));
        bits_ = 0;
        acc_ = 0;
        return value;
    }

    // Appends everything `other` holds, its pending bits included.
    void Append(const BitWriter &other) {
        for (uint8_t byte : other.bytes_)
            Put(8, byte);
        if (other.bits_ > 0)
            Put(other.bits_,
                static_cast<uint32_t>(other.acc_ & ((uint64_t{1} << other.bits_) - 1)));
    }

    // Bits written so far, whole bytes handed on excluded.
    uint64_t BitCount() const { return bytes_.size() * 8 + static_cast<uint64_t>(bits_); }

    // Whole bytes produced so far; the caller hands them on and clears them.
    std::vector<uint8_t> &Bytes() { return bytes_; }

private:
    uint64_t acc_ = 0;
    int bits_ = 0;
    std::vector<uint8_t> bytes_;
};

} // namespace brenvik::lzh
