// Decoding of one ARJ data part: stored (method 0), the block-Huffman LZ77 coder (methods 1-3)
// and the "fastest" coder (method 4). Output is produced in slices, so memory does not depend on
// the member's size; input is pulled from a ByteSource and never read past the part's end.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "arj_huffman.h"
#include "kit_source.h"

namespace arj {

// The kit's decoder input and damage (kit_source.h).
using DataError = kit::DataError;
using ByteSource = kit::ByteSource;

// Matches reach back at most this far.
inline constexpr uint32_t kWindowSize = 26624;

class Decoder {
public:
    Decoder();

    // Starts a part of `compressed` bytes from `source` that decodes to `original` bytes.
    // Methods above 4 are not accepted here (the reader reports them).
    void Start(ByteSource *source, uint8_t method, uint32_t compressed, uint32_t original);

    // Up to `n` bytes of output; 0 once the original size is reached (and the input was not
    // overrun). Throws DataError on damaged or truncated data.
    size_t Read(uint8_t *out, size_t n);

private:
    void FillInput();
    void Refill() {
        while (bits_ <= 56) {
            if (inPos_ == inEnd_)
                FillInput();
            bitbuf_ |= static_cast<uint64_t>(in_[inPos_++]) << (56 - bits_);
            bits_ += 8;
        }
    }
    uint32_t Peek(int n) const { return static_cast<uint32_t>(bitbuf_ >> (64 - n)); }
    void Skip(int n) {
        bitbuf_ <<= n;
        bits_ -= n;
    }
    uint32_t Bits(int n) {
        if (n == 0)
            return 0;
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    void CheckOverrun() const;

    void ReadCodeLengths(int symbols, int countBits, int special, HuffmanTable &table);
    void ReadLiteralLengths();
    void DecodeBlocks(size_t limit);
    void DecodeFastest(size_t limit);
    void CopyMatch(uint32_t length, uint32_t distance);

    ByteSource *source_ = nullptr;
    uint8_t method_ = 0;
    uint64_t inLeft_ = 0; // compressed bytes not yet pulled
    std::vector<uint8_t> in_;
    size_t inPos_ = 0, inEnd_ = 0;
    unsigned padChunks_ = 0; // zero chunks fed after the input's end (look-ahead only)
    uint64_t bitbuf_ = 0;
    int bits_ = 0;

    // Output: the last kWindowSize bytes of history, then new bytes not yet handed out.
    std::vector<uint8_t> win_;
    size_t pos_ = 0, out_ = 0;
    uint64_t toProduce_ = 0;

    uint32_t blockLeft_ = 0;
    HuffmanTable literal_, distance_, lengths_;
};

} // namespace arj
