// bzip2 on every core. Writing: the input is cut into pieces of 899,981 bytes (one level-9
// block, unless runs of four make the run-length step grow it), each compressed by our
// encoder (kit_bzip2_encode.h) on a worker as a stream of its own; the streams are written
// in order, one after the other. A file of several streams is what pbzip2 writes and what bzip2,
// libbz2's readers, Python's bz2 and libarchive read as one. The cut depends only on the input.
//
// Reading: the blocks of a stream are found by their 48-bit magic at any bit position and
// decoded on workers, each where it lies, by our block decoder (kit_bzip2_decode.h), which
// checks each block's CRC; the stream CRC is checked over the block CRCs in order as they are
// handed on, before the stream's last block is. The search runs a few windows ahead of the
// decoding, and what has been handed on is forgotten: memory does not grow with the file. This
// works for one-stream files made by bzip2 as for lbzip2's and ours. A magic that happened to
// appear inside compressed data makes a piece fail to decode; when no byte has been handed on
// yet, the file is then decoded again start to end on one thread, which either succeeds (there
// was no damage) or names the damage.
// Memory stays bounded whatever the blocks expand to: a block whose bytes do not fit the room
// kept for it is handed on in pieces, made anew from its bytes before the run-length step.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit_bzip2_format.h"
#include "kit_parallel_stream.h"

namespace kit {

inline constexpr size_t kBzip2Piece = 899981;

// Level 9, the only one the tar library writes.
std::unique_ptr<StreamCompressor> MakeParallelBzip2(ByteSink sink, unsigned threads);

// One bzip2 block as found in a stream: its bits, [beginBit, endBit) of the input, and the
// stream's level (the block size it was written with). The last block of a stream carries the
// CRC the stream stores, to be checked against its blocks' CRCs combined.
struct Bzip2BlockSpan {
    uint64_t beginBit = 0, endBit = 0;
    int level = 9;
    bool last = false;
    uint32_t streamCrc = 0;
};

// `release(n)`, when given, is told that the first n bytes are no longer needed (decoded and
// handed on), so that a mapped file need not stay resident. `drop(from, to)`, when given, is
// told (on any thread) that bytes [from, to) were read, by the search or for a block just
// decoded: those pages are not needed again but by the block's decoding or a damaged file's
// second pass, which read them anew.
using Bzip2Release = std::function<void(size_t)>;
using Bzip2Drop = std::function<void(size_t, size_t)>;

inline constexpr size_t kBzip2SearchStep = 1 << 20;

// Hands the blocks of the bzip2 streams in `data` to `block`, in file order, each once its
// end is found. The file is searched a window at a time: a few steps of `step` bytes ahead of
// what `block` has taken, on up to two workers (one with `threads` 1), so that what is kept
// does not grow with the file, whatever `block` does meanwhile. Stops at the end of the last
// stream (whatever follows that is no stream is ignored). An empty stream's CRC is checked
// here. Throws Bzip2Error on what is no bzip2 stream, a stream cut short or without its first
// block, and passes on what `block` throws.
void SearchBzip2Blocks(const unsigned char *data, size_t size,
                       const std::function<void(const Bzip2BlockSpan &)> &block,
                       const Bzip2Drop &drop = nullptr, unsigned threads = 1,
                       size_t step = kBzip2SearchStep);

// Every block of `data` at once, for tools and tests (it grows with the file).
struct Bzip2Layout {
    std::vector<Bzip2BlockSpan> blocks;
};
Bzip2Layout FindBzip2Blocks(const unsigned char *data, size_t size, const Bzip2Drop &drop = nullptr,
                            unsigned threads = 1, size_t step = kBzip2SearchStep);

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
// expand to. Throws Bzip2Error. `accept`, when given, sees each block as the search finds it,
// before it is decoded, and may throw to refuse the data (a container that wants exactly one stream
// filling it).
void DecodeBzip2Parallel(const unsigned char *data, size_t size, unsigned threads,
                         const std::function<void(const char *, size_t)> &out,
                         const Bzip2Release &release = nullptr, const Bzip2Drop &drop = nullptr,
                         const std::function<void(const Bzip2BlockSpan &)> &accept = nullptr);

} // namespace kit
