/*
 * Builds canonical Huffman tables from code lengths and decodes the codes too long for the quick
 * lookup; both paths take a code's length from limit_ and its symbol through first_ and sorted_,
 * so Build has to run first.
 */
#include "unpack29_huffman.h"

#include <cstring>

namespace rar {

void Huffman29::Build(const uint8_t *lengths, unsigned n, unsigned quickBits) {
    size_ = n;
    quickBits_ = quickBits;
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; i++)
        count[lengths[i] & 15]++;
    count[0] = 0;
    std::memset(sorted_, 0, sizeof sorted_);
    limit_[0] = 0;
    first_[0] = 0;
    uint32_t codes = 0;
    for (unsigned len = 1; len < 16; len++) {
        codes += count[len];
        // Lengths {1, 2, 2} give limit_[1] = 0x8000 and limit_[2] = 0x10000; field 0xC000 then has
        // length 2 and position 1 + (0x4000 >> 14) = 2, which is symbol 2.
        limit_[len] = codes << (16 - len);
        codes *= 2;
        first_[len] = first_[len - 1] + count[len - 1];
    }
    unsigned next[16];
    std::memcpy(next, first_, sizeof next);
    for (unsigned i = 0; i < n; i++) {
        unsigned len = lengths[i] & 15;
        if (len != 0)
            sorted_[next[len]++] = uint16_t(i);
    }
    // Only prefixes below limit_[quickBits_] are looked up here; their codes are that short.
    unsigned len = 1;
    for (unsigned code = 0; code < (1u << quickBits_); code++) {
        uint32_t field = code << (16 - quickBits_);
        while (len < 15 && field >= limit_[len])
            len++;
        quickLen_[code] = uint8_t(len);
        uint32_t pos = first_[len] + ((field - limit_[len - 1]) >> (16 - len));
        quickSym_[code] = pos < size_ ? sorted_[pos] : 0;
    }
}

unsigned Huffman29::DecodeSlow(BitInput29 &in, uint32_t field) const {
    unsigned len = 15;
    // Decode sends only fields at or above limit_[quickBits_] here, so shorter lengths need no
    // test.
    for (unsigned i = quickBits_ + 1; i < 15; i++)
        if (field < limit_[i]) {
            len = i;
            break;
        }
    in.Skip(len);
    uint32_t pos = first_[len] + ((field - limit_[len - 1]) >> (16 - len));
    if (pos >= size_)
        pos = 0;
    return sorted_[pos];
}

} // namespace rar
