// Our bzip2 block decoder: a block is read straight from the bits where it lies in the file
// (no copy into a stream of its own), its Huffman codes through lookup tables, and its
// inverse block sort into an array that one decoder keeps from block to block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kit {

class Bzip2BlockDecoder {
public:
    // Decodes the block whose magic starts at bit `beginBit` of data[0, size) and whose bits
    // end at `endBit` (where the next magic begins), written with block size `level` (1-9).
    // Appends its bytes to `out` and sets `crc` to the CRC the block stores, which those bytes
    // are checked against. Returns false, with nothing appended, for a block of the old
    // randomised kind, which the caller decodes otherwise. Throws Bzip2Error on damage, on a
    // CRC that does not match, and on a block whose bits do not end exactly at `endBit`.
    bool Decode(const unsigned char *data, size_t size, uint64_t beginBit, uint64_t endBit,
                int level, std::string &out, uint32_t &crc);

private:
    static constexpr int kChains = 8;
    static constexpr uint32_t kChainsFrom = 4096; // below, one walk is as quick
    static constexpr uint32_t kChunk = 16 << 10;
    static constexpr uint32_t kMark = 1u << 31;
    static constexpr uint32_t kLinkMask = (1u << 20) - 1;
    struct Piece {
        const uint8_t *data;
        uint32_t size;
    };
    void Reserve(size_t n);
    void WalkInOne(const uint32_t *tt, uint32_t n, uint32_t first);
    bool WalkInChains(uint32_t *tt, uint32_t n, uint32_t first);
    void UndoRuns(std::string &out, uint32_t n);

    std::unique_ptr<uint32_t[]> tt_; // the block's bytes, then the inverse sort's links
    size_t ttSize_ = 0;
    std::unique_ptr<uint8_t[]> walked_; // the bytes in link order, before the runs are undone
    size_t walkedSize_ = 0;
    std::vector<Piece> pieces_; // of walked_, in order
};

} // namespace kit
