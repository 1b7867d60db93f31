// Canonical Huffman codes as RAR 2.0 sends them: code lengths per symbol (0 = unused, up to
// 15 bits), codes assigned in order of length, then symbol.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack15_lz.h"

namespace rar::old {

class HuffmanCode {
public:
    // Throws kCorruptArchive when the lengths claim more codes than fit.
    void Build(const uint8_t *lengths, size_t count);
    // Decodes one symbol. Throws kCorruptArchive for a code that is not in the table.
    unsigned Decode(BitInput &in) const;

private:
    static constexpr unsigned kQuickBits = 9;
    std::vector<uint16_t> symbols_; // ordered by code
    uint32_t limit_[17] = {};       // first left-aligned code past each length
    uint32_t first_[17] = {};       // first left-aligned code of each length
    uint32_t offset_[17] = {};      // index in symbols_ of each length's first code
    std::vector<uint16_t> quick_;   // (length << 12) | symbol for short codes, 0 = slow path
};

} // namespace rar::old
