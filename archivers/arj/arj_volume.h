// Raw access to one ARJ archive file: finding the main header (also behind a self-extracting
// stub), and reading a header with its CRC and extended headers, every size bounded by the file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "arj_decoder.h"
#include "arj_format.h"
#include "kit_io.h"

namespace arj {

// One file of an archive (the kit's read-only archive file), with reads that must be whole.
class VolumeFile : public kit::ArchiveFile {
public:
    using kit::ArchiveFile::ArchiveFile;
    // Reads exactly `n` bytes at `offset`; false when the file ends first. Throws on I/O errors.
    bool ReadAt(uint64_t offset, void *buf, size_t n) const {
        return offset <= size() && n <= size() - offset && ReadSome(offset, buf, n) == n;
    }
};

struct HeaderAt {
    bool end = false;        // the empty header that ends the archive (or this volume)
    BasicHeader header;      // when !end
    uint64_t dataOffset = 0; // first byte after the header and its extended headers
    // The extended header of a Unix special file (its data begins with 'U'), when present.
    std::optional<std::string> unixSpecial;
};

// Reads the header at `offset`. Throws kit::KitError(kCorruptArchive) naming what is wrong: no
// header id, a size above the limit, a CRC mismatch, a header or extended header cut short.
HeaderAt ReadHeader(const VolumeFile &file, uint64_t offset);

// Where the main header starts: at the beginning or, behind a stub, the first header id within
// kStubSearchLimit bytes whose header is a main header with a valid CRC. nullopt when none.
std::optional<uint64_t> FindMainHeader(const VolumeFile &file);

// The same over the whole of a file of `n` bytes already read.
std::optional<uint64_t> FindMainHeaderIn(const uint8_t *bytes, size_t n);

// A byte source over [offset, offset + length) of a file.
class RangeSource : public ByteSource {
public:
    void Reset(const VolumeFile *file, uint64_t offset, uint64_t length) {
        file_ = file;
        pos_ = offset;
        left_ = length;
    }
    size_t Pull(uint8_t *buf, size_t n) override;

private:
    const VolumeFile *file_ = nullptr;
    uint64_t pos_ = 0, left_ = 0;
};

} // namespace arj
