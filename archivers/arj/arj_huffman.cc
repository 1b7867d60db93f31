/*
 * Turns code lengths into decoding tables and resolves the codes too long for the fast one. Build
 * gives each code a left-justified 16-bit value, so that start_ and offset_ tell where the codes
 * of a length, and their symbols in sorted_, begin. Decode tries fast_ first and goes to
 * DecodeLong on kSlow, which depends on a Build that returned true.
 */
#include "arj_huffman.h"

#include <algorithm>

namespace arj {

HuffmanTable::HuffmanTable(int symbols, int fastBits)
    : symbols_(symbols), fastBits_(fastBits), fast_(size_t{1} << fastBits, kSlow),
      sorted_(symbols, 0) {}

bool HuffmanTable::Build(const uint8_t *lengths) {
    uint32_t count[kMaxLength + 1] = {};
    for (int s = 0; s < symbols_; ++s) {
        if (lengths[s] > kMaxLength)
            return false;
        ++count[lengths[s]];
    }
    // Left-justified 16-bit starting code of each length; a complete code fills 2^16 exactly.
    start_[1] = 0;
    offset_[1] = 0;
    for (int len = 1; len <= kMaxLength; ++len) {
        // Lengths {1, 2, 2} give start_[2] = 0x8000 and start_[3] = 0x8000 + 2 * 0x4000 = 0x10000,
        // a complete code.
        start_[len + 1] = start_[len] + (count[len] << (kMaxLength - len));
        offset_[len + 1] = offset_[len] + count[len];
    }
    if (start_[kMaxLength + 1] != (1u << kMaxLength))
        return false;

    std::fill(fast_.begin(), fast_.end(), kSlow);
    uint32_t next[kMaxLength + 1];
    uint32_t slot[kMaxLength + 1];
    for (int len = 1; len <= kMaxLength; ++len) {
        next[len] = start_[len];
        slot[len] = offset_[len];
    }
    for (int s = 0; s < symbols_; ++s) {
        const int len = lengths[s];
        if (len == 0)
            continue;
        sorted_[slot[len]++] = static_cast<uint16_t>(s);
        const uint32_t code = next[len];
        next[len] += 1u << (kMaxLength - len);
        if (len <= fastBits_) {
            const uint32_t first = code >> (kMaxLength - fastBits_);
            // Each index that begins with the code gets its entry: with 8 fast bits, a 3-bit code
            // fills 32 of them.
            const uint32_t n = 1u << (fastBits_ - len);
            std::fill_n(fast_.begin() + first, n, static_cast<uint16_t>(s << 5 | len));
        }
    }
    return true;
}

void HuffmanTable::SetSingle(uint16_t symbol) {
    std::fill(fast_.begin(), fast_.end(), static_cast<uint16_t>(symbol << 5));
}

uint16_t HuffmanTable::DecodeLong(uint32_t v, int &length) const {
    for (int len = fastBits_ + 1; len <= kMaxLength; ++len) {
        // Longer codes have larger left-justified values, so the first length whose end lies above
        // v is the right one.
        if (v < start_[len + 1]) {
            length = len;
            return sorted_[offset_[len] + ((v - start_[len]) >> (kMaxLength - len))];
        }
    }
    length = kMaxLength; // not reached for a complete code
    return sorted_[0];
}

} // namespace arj
