/*
 * Turns a list of code lengths into canonical Huffman tables and decodes symbols with them. Build
 * fills a quick table for codes of up to 9 bits and per-length bounds for the longer ones; Decode
 * tries the first and falls back on the second. Build has to succeed before Decode is called.
 */
#include "unpack20_huffman.h"

#include "kit_codes.h"
#include "kit_entry.h"

namespace rar::old {

void HuffmanCode::Build(const uint8_t *lengths, size_t count) {
    unsigned counts[16] = {};
    for (size_t i = 0; i < count; i++)
        counts[lengths[i] & 15]++;
    counts[0] = 0;
    symbols_.assign(count, 0);
    uint32_t code = 0; // left-aligned in 16 bits
    uint32_t index = 0;
    for (unsigned len = 1; len <= 15; len++) {
        first_[len] = code;
        offset_[len] = index;
        code += counts[len] << (16 - len);
        // Exactly 0x10000 is a complete code and passes: lengths 1, 2, 2 add 0x8000 + 2 * 0x4000.
        // Incomplete codes pass too, and Decode rejects bits that fall in their gap.
        if (code > 0x10000)
            throw kit::KitError(kit::kCorruptArchive, "bad Huffman table");
        limit_[len] = code;
        index += counts[len];
    }
    uint32_t next[16] = {};
    for (unsigned len = 1; len <= 15; len++)
        next[len] = offset_[len];
    for (size_t i = 0; i < count; i++)
        if (const unsigned len = lengths[i] & 15; len != 0)
            symbols_[next[len]++] = uint16_t(i);
    quick_.assign(size_t(1) << kQuickBits, 0);
    for (unsigned len = 1; len <= kQuickBits; len++)
        for (uint32_t k = 0; k < counts[len]; k++) {
            // A code of len bits owns each 9-bit index that starts with it: of lengths 1, 2, 2 the
            // last code fills 384..511.
            const uint32_t c = (first_[len] >> (16 - kQuickBits)) + (k << (kQuickBits - len));
            for (uint32_t fill = 0; fill < (1u << (kQuickBits - len)); fill++)
                quick_[c + fill] = uint16_t((len << 12) | symbols_[offset_[len] + k]);
        }
}

unsigned HuffmanCode::Decode(BitInput &in) const {
    const uint32_t bits = in.Peek16();
    if (const uint16_t q = quick_[bits >> (16 - kQuickBits)]; q != 0) {
        in.Skip(q >> 12);
        return q & 0xFFF;
    }
    for (unsigned len = kQuickBits + 1; len <= 15; len++) {
        // The bounds never fall as the length grows, so the first one above bits gives the code's
        // length.
        if (bits < limit_[len]) {
            const uint32_t k = (bits - first_[len]) >> (16 - len);
            in.Skip(len);
            return symbols_[offset_[len] + k];
        }
    }
    throw kit::KitError(kit::kCorruptArchive, "invalid Huffman code");
}

} // namespace rar::old
