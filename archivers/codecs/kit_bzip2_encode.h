// Our bzip2 encoder (level 9), faster than libbz2's: the block sort is a suffix array built by
// libdivsufsort, turned into the order of the block's cyclic rotations that bzip2 needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kit {

// Appends `data` to `out` as one complete bzip2 stream: "BZh9", as many blocks as the
// run-length step needs (a block holds at most 899,985 bytes after it), the end marker with
// the stream CRC. The same input always gives the same bytes.
void EncodeBzip2Stream(const unsigned char *data, size_t size, std::string &out);

// The blocks of `data` as they stand inside a level-9 stream, without its "BZh9" or end
// marker: `bits` holds `bitCount` bits, most significant first (the last byte padded with
// zeros); `crc` is the stream CRC of these `blocks` blocks alone. Pieces encoded on their own
// join into one stream through Bzip2Joiner; the same input gives the same bits.
struct Bzip2Bits {
    std::string bits;
    uint64_t bitCount = 0;
    uint32_t crc = 0;
    uint32_t blocks = 0;
};
Bzip2Bits EncodeBzip2Blocks(const unsigned char *data, size_t size);

// One bzip2 stream made of pieces encoded apart, in order: "BZh9", each piece's bits where the
// last one ended, then the end marker with the stream CRC of all their blocks.
class Bzip2Joiner {
public:
    explicit Bzip2Joiner(std::function<void(const char *, size_t)> sink);
    void Append(const Bzip2Bits &piece);
    void Finish();

private:
    std::function<void(const char *, size_t)> sink_;
    std::string out_;
    uint32_t acc_ = 0; // the last bits written that do not fill a byte, in its low `fill_` bits
    int fill_ = 0;
    uint32_t crc_ = 0;
};

} // namespace kit
