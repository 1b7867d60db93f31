// One volume file, read by offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit_io.h"

namespace rar4 {

// The kit's read-only archive file under the names this reader uses.
class VolumeFile : public kit::ArchiveFile {
public:
    using kit::ArchiveFile::ArchiveFile;
    const std::string &Path() const { return path(); }
    uint64_t Size() const { return size(); }
    // Reads up to `n` bytes at `offset`; fewer only at the end of the file.
    size_t ReadAt(uint64_t offset, void *buf, size_t n) const { return ReadSome(offset, buf, n); }
};

} // namespace rar4
