// Canonical Huffman codes as the ARJ block coder assigns them: codes of each length in symbol
// order, shorter lengths first, read MSB first. Decoding is one table look-up for codes up to
// `fastBits` long and a walk over the longer lengths for the rest.
#pragma once
#include <cstdint>
#include <vector>

namespace arj {

class HuffmanTable {
public:
    static constexpr int kMaxLength = 16;

    HuffmanTable(int symbols, int fastBits);

    // Builds the codes from code lengths (0 = unused). False when the lengths do not make a
    // complete prefix code: over-subscribed or incomplete sets are both refused.
    bool Build(const uint8_t *lengths);

    // Every code decodes to `symbol` and takes no bits (the coder's one-symbol form).
    void SetSingle(uint16_t symbol);

    // Decodes from the next 16 bits of input, MSB first; sets `length` to the bits used.
    uint16_t Decode(uint32_t next16, int &length) const {
        const uint16_t e = fast_[next16 >> (16 - fastBits_)];
        if (e != kSlow) {
            length = e & 31;
            return static_cast<uint16_t>(e >> 5);
        }
        return DecodeLong(next16, length);
    }

private:
    static constexpr uint16_t kSlow = 0xFFFF;
    uint16_t DecodeLong(uint32_t next16, int &length) const;

    int symbols_;
    int fastBits_;
    std::vector<uint16_t> fast_;   // symbol << 5 | length, or kSlow
    std::vector<uint16_t> sorted_; // symbols by (length, symbol)
    uint32_t start_[kMaxLength + 2] = {};
    uint32_t offset_[kMaxLength + 2] = {};
};

} // namespace arj
