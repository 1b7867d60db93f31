// bzip2 on every core. Writing: the input is cut into pieces of 899,981 bytes (one level-9
// block, unless runs of four make the run-length step grow it), each compressed by our
// encoder (kit_bzip2_encode.h) on a worker as a stream of its own; the streams are written
// in order, one after the other. A file of several streams is what pbzip2 writes and what bzip2,
// libbz2's readers, Python's bz2 and libarchive read as one. The cut depends only on the input.
//
// Reading: the blocks of a stream are found by their 48-bit magic at any bit position and
// decoded on workers, each where it lies, by our block decoder (kit_bzip2_decode.h), which
// checks each block's CRC; the stream CRC is then checked over the block CRCs in order. This works
// for one-stream files made by bzip2 as for lbzip2's and ours. A magic that happened to appear
// inside compressed data makes a piece fail to decode; the stream is then decoded again
// start to end on one thread, which either succeeds (there was no damage) or names the damage.
// Memory stays bounded whatever the blocks expand to: a block whose bytes do not fit the room
// kept for it is handed on in pieces, made anew from its bytes before the run-length step.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit_parallel_stream.h"

namespace kit {

inline constexpr size_t kBzip2Piece = 899981;

// Level 9, the only one the tar library writes.
std::unique_ptr<StreamCompressor> MakeParallelBzip2(ByteSink sink, unsigned threads);

// A damaged or truncated bzip2 stream (a CRC that does not match, a block that does not
// decode, missing end). `what` says which.
struct Bzip2Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One bzip2 block as found in a stream: its bits, [beginBit, endBit) of the input, and the
// stream's level (the block size it was written with).
struct Bzip2BlockSpan {
    uint64_t beginBit = 0, endBit = 0;
    int level = 9;
};

// Where the blocks of the bzip2 streams in `data` lie; also the stored stream CRCs and the
// blocks each stream holds, for the final check. Throws Bzip2Error on what is no bzip2 stream.
struct Bzip2Layout {
    std::vector<Bzip2BlockSpan> blocks;
    struct Stream {
        size_t firstBlock = 0, blockCount = 0;
        uint32_t storedCrc = 0;
    };
    std::vector<Stream> streams;
    size_t consumed = 0; // bytes of `data` the complete streams take
};
// `release(n)`, when given, is told that the first n bytes are no longer needed (decoded and
// handed on), so that a mapped file need not stay resident. `drop(from, to)`, when given, is
// told on a worker that bytes [from, to) were read, by the search or for a block just decoded:
// those pages are not needed again but by a damaged file's second pass, which reads them anew.
using Bzip2Release = std::function<void(size_t)>;
using Bzip2Drop = std::function<void(size_t, size_t)>;

// With `threads`, slices of the file are searched side by side.
Bzip2Layout FindBzip2Blocks(const unsigned char *data, size_t size, const Bzip2Drop &drop = nullptr,
                            unsigned threads = 1);

// One block decoded, its CRC checked: its bytes, or, where they would take more than was
// allowed, what they are made from again when handed on (HandOnBzip2Block), a piece at a time.
struct Bzip2Decoded {
    enum class Form : uint8_t {
        kBytes,  // the block's bytes
        kRuns,   // its bytes before bzip2's first run-length step, at most 900 kB
        kStream, // nothing: a randomised block, decoded again by libbz2
    };
    std::string bytes;
    Form form = Form::kBytes;
};

// Decodes one block span of `data` on its own, its CRC checked (a randomised block, as bzip2
// 0.9.0 wrote, through libbz2), its bytes kept when they come to at most `most` (at least
// 4 KiB is allowed). `blockCrc` gets the CRC the block stores. Throws Bzip2Error.
// `room`, when given, is a buffer to decode into, so that one can serve block after block.
Bzip2Decoded DecodeBzip2Block(const unsigned char *data, size_t size, const Bzip2BlockSpan &span,
                              uint32_t *blockCrc, size_t most = SIZE_MAX, std::string room = {});

// Hands the bytes of a block decoded from `span` of `data` to `out`, in order, in pieces of at
// most 256 KiB where they are made anew.
void HandOnBzip2Block(const Bzip2Decoded &block, const unsigned char *data, size_t size,
                      const Bzip2BlockSpan &span,
                      const std::function<void(const char *, size_t)> &out);

// Decodes a whole bzip2 file held in memory (several streams allowed) on `threads` workers,
// handing the output to `out` in order, in pieces of at most 1 MiB whatever the blocks
// expand to. Throws Bzip2Error. With one thread the blocks are decoded on the caller's thread,
// no worker made. `accept`, when given, sees the layout before anything is decoded and may
// throw to refuse it (a container that wants exactly one stream filling its data).
void DecodeBzip2Parallel(const unsigned char *data, size_t size, unsigned threads,
                         const std::function<void(const char *, size_t)> &out,
                         const Bzip2Release &release = nullptr, const Bzip2Drop &drop = nullptr,
                         const std::function<void(const Bzip2Layout &)> &accept = nullptr);

} // namespace kit
