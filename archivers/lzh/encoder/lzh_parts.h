// A file's data cut into parts that are coded on their own (on worker threads) and joined in
// order into one -lh5- stream. Each part but the first starts with the 8 KiB before it as its
// window, so matches still reach back across the cut; the cuts depend only on the file's size,
// so the member's bytes do not depend on how many threads coded it.
#pragma once

#include "lh5_encoder.h"

#include <cstdint>
#include <vector>

namespace brenvik::lzh {

// Parts are this long; the last one takes the rest as well (up to twice this), so that no
// stream ends in a short part (the end of a stream is shaped for its decoders, see
// lh5_encoder.cc).
constexpr uint64_t kPartSize = uint64_t{1} << 20;

struct PartRange {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// At least one part, also for an empty file.
std::vector<PartRange> SplitIntoParts(uint64_t file_size);

struct CodedPart {
    std::vector<uint8_t> bytes; // whole bytes of the stream
    uint32_t tail = 0;          // the bits of its last, partial byte (tail_bits of them)
    int tail_bits = 0;
    uint64_t size = 0; // input bytes coded (fewer than asked when the file got shorter)
    uint16_t crc = 0;  // CRC-16 of them
    bool short_read = false;
    std::vector<uint8_t> before; // the window it was primed with, as read
    std::vector<uint8_t> end;    // its own last 8 KiB (the next part's window)
};

// Reads `range` of `fd` (and the 8 KiB before it) and codes it; `last` shapes the stream's end.
// Throws InputError when the file cannot be read.
CodedPart CodePart(int fd, PartRange range, bool last, const Lh5Options &options);

} // namespace brenvik::lzh
