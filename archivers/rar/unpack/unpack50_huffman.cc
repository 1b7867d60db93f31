/*
 * Builds canonical Huffman tables from code lengths and decodes the codes too long for the quick
 * table. Build must succeed before decoding, since it fills both the 10-bit lookup and the
 * per-length limits that DecodeSlow searches.
 */
#include "unpack50_huffman.h"

#include "kit_entry.h"

namespace rar::rar5 {

bool HuffmanTable::Build(const uint8_t *lengths, unsigned count) {
    unsigned perLength[16] = {};
    for (unsigned i = 0; i < count; ++i)
        ++perLength[lengths[i] & 15];
    perLength[0] = 0;
    uint32_t code = 0, next[16] = {};
    unsigned index = 0;
    for (unsigned len = 1; len < 16; ++len) {
        // Lengths 1, 2, 2 give first codes 0 and binary 10; left-aligned, length 2 spans 0x8000 up
        // to 0x10000, which no longer fits 16 bits.
        code = (code + perLength[len - 1]) << 1;
        // Unused code space is accepted; such patterns fail only when decoded.
        if (code + perLength[len] > (1u << len))
            return false;
        next[len] = code;
        base_[len] = code << (16 - len);
        limit_[len] = (code + perLength[len]) << (16 - len);
        offset_[len] = uint16_t(index);
        index += perLength[len];
    }
    unsigned fill[16];
    for (unsigned len = 0; len < 16; ++len)
        fill[len] = offset_[len];
    for (unsigned i = 0; i < count; ++i)
        if (unsigned len = lengths[i] & 15)
            symbols_[fill[len]++] = uint16_t(i);
    for (auto &q : quick_)
        q = kSlow;
    for (unsigned len = 1; len <= kQuickBits; ++len)
        for (unsigned k = 0; k < perLength[len]; ++k) {
            unsigned sym = symbols_[offset_[len] + k];
            // A 3-bit code fills 128 entries, one for each value of the 7 bits behind it.
            unsigned first = (next[len] + k) << (kQuickBits - len);
            for (unsigned j = 0; j < (1u << (kQuickBits - len)); ++j)
                quick_[first + j] = uint16_t(len << 9 | sym);
        }
    return true;
}

unsigned HuffmanTable::DecodeSlow(BitReader &in, unsigned bits) const {
    // In a built table base_[len] equals limit_[len - 1], so the first limit above `bits` gives
    // the code length.
    for (unsigned len = kQuickBits + 1; len < 16; ++len)
        if (bits < limit_[len]) {
            if (bits < base_[len])
                break;
            in.Skip(len);
            return symbols_[offset_[len] + ((bits - base_[len]) >> (16 - len))];
        }
    throw kit::KitError(kit::kCorruptArchive, "compressed data holds a code its table lacks");
}

} // namespace rar::rar5
