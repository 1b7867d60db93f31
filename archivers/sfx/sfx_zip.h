// A ZIP archive's structures moved by a number of bytes, as for a ZIP written behind a program:
// every local header offset in the central directory, the central directory's offset (ZIP64
// fields too) and the end record's comment length grown by the bytes that follow it.
#pragma once
#include <cstdint>
#include <string>

namespace brenvik::sfx {

struct ZipTail {
    uint64_t cdStart = 0;   // where the central directory really starts in the file
    uint64_t tailStart = 0; // first byte after the central directory (ZIP64 records, end record)
    std::string cd;         // the central directory, moved
    std::string tail;       // ZIP64 records (if any) and the end record with its comment, moved
};

// Reads the ZIP at `fd` (`size` bytes) and returns its central directory and end records with
// every offset grown by `shift` plus whatever stood before the ZIP's first byte, and the end
// record's comment length grown by `appended`. Throws KitError (kNotAnArchive for a file that
// is no ZIP, kUnsupportedCommand where a 32-bit field would overflow).
ZipTail MoveZip(int fd, uint64_t size, uint64_t shift, uint32_t appended);

} // namespace brenvik::sfx
