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

// The first run-length step of bzip2 undone, resumably: four equal bytes are followed by a
// count of more. A block of 900 kB comes to as much as 45 MB this way, so its bytes can be
// taken in pieces of any size.
class Bzip2RunUndo {
public:
    struct Piece {
        const uint8_t *data;
        uint32_t size;
    };
    // Over `count` pieces, in order, which must outlive the undoing.
    Bzip2RunUndo(const Piece *pieces, size_t count) : pieces_(pieces), count_(count) { Skip(); }
    // Writes the next bytes, at most `room`, to `to`; returns how many.
    size_t Fill(uint8_t *to, size_t room);
    bool done() const { return piece_ == count_ && pending_ == 0; }

private:
    void Skip() { // past the pieces that are used up, so that done() is true at the end
        while (piece_ < count_ && at_ == pieces_[piece_].size) {
            ++piece_;
            at_ = 0;
        }
    }
    const Piece *pieces_;
    size_t count_, piece_ = 0;
    uint32_t at_ = 0;
    int last_ = -1, same_ = 0;
    uint32_t pending_ = 0; // of a run cut by the room
};

class Bzip2BlockDecoder {
public:
    enum class Result {
        kBytes,      // `out` got the block's bytes
        kRuns,       // `out` got its bytes before the run-length step, for Bzip2RunUndo
        kRandomised, // nothing: the caller decodes the block otherwise
    };
    // Decodes the block whose magic starts at bit `beginBit` of data[0, size) and whose bits
    // end at `endBit` (where the next magic begins), written with block size `level` (1-9),
    // and checks its bytes against the CRC it stores, which `crc` is set to. Appends to `out`
    // its bytes when they come to at most `most` (4 KiB at the least), else the at most 900 kB
    // they come from (kRuns). A block of the old randomised kind appends nothing. Throws Bzip2Error
    // on damage, on a CRC that does not match, and on a block whose bits do not end exactly at
    // `endBit`.
    Result Decode(const unsigned char *data, size_t size, uint64_t beginBit, uint64_t endBit,
                  int level, std::string &out, uint32_t &crc, size_t most = SIZE_MAX);

private:
    static constexpr int kChains = 8;
    static constexpr uint32_t kChainsFrom = 4096; // below, one walk is as quick
    static constexpr uint32_t kChunk = 16 << 10;
    static constexpr uint32_t kMark = 1u << 31;
    static constexpr uint32_t kLinkMask = (1u << 20) - 1;
    using Piece = Bzip2RunUndo::Piece;
    void Reserve(size_t n);
    void WalkInOne(const uint32_t *tt, uint32_t n, uint32_t first);
    bool WalkInChains(uint32_t *tt, uint32_t n, uint32_t first);
    Result UndoRuns(std::string &out, uint32_t n, uint32_t crc, size_t most);

    std::unique_ptr<uint32_t[]> tt_; // the block's bytes, then the inverse sort's links
    size_t ttSize_ = 0;
    std::unique_ptr<uint8_t[]> walked_; // the bytes in link order, before the runs are undone
    size_t walkedSize_ = 0;
    std::vector<Piece> pieces_; // of walked_, in order
};

} // namespace kit
