// Canonical Huffman decoding as RAR5 (and RAR 2.9) code it: bit lengths up to 15, codes read
// from the most significant bit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rar::rar5 {

// Reads a block buffer from its most significant bit. The buffer has kPadding zero bytes after
// the block, so a peek near the end never leaves it.
class BitReader {
public:
    static constexpr size_t kPadding = 64;
    void Reset(const uint8_t *data) {
        data_ = data;
        pos_ = 0;
    }
    // Up to 57 bits from the current position, left-aligned in the low `n` bits.
    uint64_t Peek(unsigned n) const {
        const uint8_t *p = data_ + (pos_ >> 3);
        uint64_t v = uint64_t(p[0]) << 56 | uint64_t(p[1]) << 48 | uint64_t(p[2]) << 40 |
                     uint64_t(p[3]) << 32 | uint64_t(p[4]) << 24 | uint64_t(p[5]) << 16 |
                     uint64_t(p[6]) << 8 | uint64_t(p[7]);
        return (v << (pos_ & 7)) >> (64 - n);
    }
    uint64_t Get(unsigned n) {
        if (n == 0)
            return 0;
        uint64_t v = Peek(n);
        pos_ += n;
        return v;
    }
    void Skip(unsigned n) { pos_ += n; }
    uint64_t Position() const { return pos_; }

private:
    const uint8_t *data_ = nullptr;
    uint64_t pos_ = 0;
};

class HuffmanTable {
public:
    static constexpr unsigned kMaxSymbols = 512;
    // False when the lengths describe no prefix code (over-subscribed).
    bool Build(const uint8_t *lengths, unsigned count);
    // Throws kit::KitError (kCorruptArchive) on a bit pattern that is no code.
    unsigned Decode(BitReader &in) const {
        unsigned bits = unsigned(in.Peek(16));
        uint16_t q = quick_[bits >> (16 - kQuickBits)];
        if (q != kSlow) {
            in.Skip(q >> 9);
            return q & 0x1ff;
        }
        return DecodeSlow(in, bits);
    }

private:
    static constexpr unsigned kQuickBits = 10;
    static constexpr uint16_t kSlow = 0xffff;
    unsigned DecodeSlow(BitReader &in, unsigned bits) const;
    uint16_t quick_[1 << kQuickBits];
    uint32_t limit_[16] = {};  // first left-aligned 16-bit value past the codes of each length
    uint32_t base_[16] = {};   // first left-aligned code of each length
    uint16_t offset_[16] = {}; // index in symbols_ of the first code of each length
    uint16_t symbols_[kMaxSymbols];
};

} // namespace rar::rar5
