// Canonical Huffman decoding for the RAR 2.9 LZ blocks: codes of 1 to 15 bits given by their
// lengths, the shortest first and, within one length, in symbol order. Tables that do not fill
// the code space still decode as RAR's own decoder does (unused codes give the first symbol);
// no input makes a lookup leave the table.
#pragma once
#include <cstdint>

#include "unpack29_bits.h"

namespace rar {

class Huffman29 {
public:
    static constexpr unsigned kMaxSymbols = 299;

    // `lengths`: n code lengths (0 = unused, else 1 to 15), n <= kMaxSymbols.
    void Build(const uint8_t *lengths, unsigned n, unsigned quickBits);

    unsigned Decode(BitInput29 &in) const {
        uint32_t field = in.Peek16();
        if (field < limit_[quickBits_]) {
            unsigned code = field >> (16 - quickBits_);
            in.Skip(quickLen_[code]);
            return quickSym_[code];
        }
        return DecodeSlow(in, field);
    }

private:
    unsigned DecodeSlow(BitInput29 &in, uint32_t field) const;

    uint32_t limit_[16] = {}; // left-aligned end of the codes of each length
    uint32_t first_[16] = {}; // index in sorted_ of the first code of each length
    uint16_t sorted_[kMaxSymbols] = {};
    unsigned size_ = 0;
    unsigned quickBits_ = 1;
    uint8_t quickLen_[1 << 10] = {};
    uint16_t quickSym_[1 << 10] = {};
};

} // namespace rar
