// The trailer that ends every self-extracting program we make: where the appended archive
// lies, what it is and its CRC-32. The stub, the libraries' checks and the builder share it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "kit_reader.h"

namespace brenvik::sfx {

// Layout, 32 bytes, little-endian:
//   0  u64 payload offset    8  u64 payload size
//  16  u32 CRC-32 of the payload (zlib's)
//  20  u16 format tag      22  u16 trailer size (32)
//  24  8 bytes magic "BrvkSFX1"
// Where it stands: the last bytes of the file, the payload ending where it begins; or, for a
// ZIP, right after the stub's program image (its ELF end), the payload beginning where it ends
// and running to the end of the file. A ZIP must end the file, and a trailer at the end would
// have to hide in its comment, where every ZIP tool shows it (older programs did that: they are
// still read).
constexpr size_t kTrailerSize = 32;
constexpr char kMagic[9] = "BrvkSFX1";

enum class Format : uint16_t { kZip = 1, kLzh = 2, kCab = 3, kGza = 4, kBza = 5 };

struct Trailer {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    Format format = Format::kZip;
    bool leading = false; // stands in front of the payload, at the program image's end
};

const char *FormatName(Format f);

std::string EncodeTrailer(const Trailer &t);

// Parses the last kTrailerSize bytes of a file of `fileSize` bytes. nullopt when they hold no
// trailer of ours; `why` then says what is wrong when the magic was there (a damaged trailer).
std::optional<Trailer> DecodeTrailer(const unsigned char *bytes, uint64_t fileSize,
                                     std::string *why);

// A trailer at `at` that stands in front of its payload, which runs to the end of a file of
// `fileSize` bytes; nullopt when the bytes hold none that fits.
std::optional<Trailer> DecodeLeadingTrailer(const unsigned char *bytes, uint64_t at,
                                            uint64_t fileSize);

// Where the program image that `head` (the file's first bytes) begins ends: the end of its
// section headers or of its last segment, whichever is further; nullopt when `head` is no
// 64-bit little-endian ELF header whose tables it holds.
std::optional<uint64_t> ProgramImageEnd(const std::string &head);

// Reads the trailer of an open file; nullopt when it has none (or it is damaged: `why`).
std::optional<Trailer> ReadTrailer(int fd, std::string *why);

// The payload's CRC-32, read through the file; false (and `why`) on a read error.
bool PayloadCrc(int fd, const Trailer &t, uint32_t *crc, std::string *why);

// The trailer of the file at `path` when it is one of ours holding `format`.
std::optional<Trailer> TrailerOfFile(const std::string &path, Format format);

// The stretch of the file that a reader of `t.format` opens: the payload; for a ZIP, whose
// offsets count from the file's start, the whole file (the trailer ends the ZIP's comment).
kit::FileWindow ArchiveWindow(const Trailer &t);

} // namespace brenvik::sfx
