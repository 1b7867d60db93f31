// MSZIP data blocks (CFDATA) of a cabinet folder. Each block holds at most 32 KiB of the
// folder's data as "CK" and a deflate stream of its own, ended by a final block; the reader
// keeps the previous block's output as history, so a block may refer back into the 32 KiB
// before it. Coding each block with that history as its dictionary makes the blocks
// independent jobs: the bytes are the same whichever thread codes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brenvik::cab {

inline constexpr std::size_t kMszipBlock = 32768;
// What a reader accepts as a block's coded size: 32 KiB and a little for the deflate framing.
inline constexpr std::size_t kMszipMaxCoded = kMszipBlock + 12;
inline constexpr std::size_t kDataHeader = 8; // CFDATA: checksum, coded size, plain size

// The checksum of a CFDATA record: the XOR of the data's little-endian 32-bit words (a short
// tail packed in its own order), then of the two size fields, seeded with the first result.
std::uint32_t DataChecksum(const unsigned char *data, std::size_t size, std::uint32_t seed);

// One whole CFDATA record (header and "CK" + deflate) for `size` bytes (1..32768) of folder
// data, `history` (up to 32 KiB, empty for the first block) being the data just before it.
// Where deflate would not save anything, the block is stored (a deflate stored block).
std::string MszipRecord(const char *data, std::size_t size, const char *history,
                        std::size_t history_size);

} // namespace brenvik::cab
