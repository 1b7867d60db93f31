// A ZIP archive's directory as it stands in a file: the end record, the ZIP64 locator and end
// record where there are some, and the central directory's entries. The self-extracting step
// moves these, the update reads its old members through them; both read them here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace brenvik::zip {

// What stops the reading; each caller words it for its own step.
class DirectoryError : public std::runtime_error {
public:
    enum class Kind {
        kNotZip,      // no end record: not a ZIP at all
        kCut,         // a structure the records name lies past the end of the file
        kMultiVolume, // one volume of a split archive
        kDamaged,     // records that contradict each other or the file
    };
    DirectoryError(Kind kind, const std::string &why) : std::runtime_error(why), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// One central directory entry; every position is an index into Directory::cd.
struct DirectoryEntry {
    size_t at = 0;     // its signature
    size_t length = 0; // 46 fixed bytes, name, extra field, comment
    size_t nameLen = 0, extraLen = 0, commentLen = 0;
    // The 64-bit values from the ZIP64 field where their 32-bit fields are saturated.
    uint64_t size = 0, compressed = 0, localOffset = 0;
    // Where localOffset is written: the 4-byte field at at + 42, or 8 bytes in the ZIP64 field.
    size_t localOffsetAt = 0;
    int localOffsetWidth = 4;

    size_t nameAt() const { return at + 46; }
    size_t extraAt() const { return at + 46 + nameLen; }
};

struct Directory {
    uint64_t endAt = 0; // the end record
    bool zip64 = false;
    uint64_t zip64At = 0;   // the ZIP64 end record (when zip64)
    uint64_t locatorAt = 0; // the ZIP64 locator (when zip64)
    uint64_t cdStart = 0;   // where the central directory is in the file
    uint64_t cdOffset = 0;  // where the records say it is
    uint64_t count = 0;     // the entries the records count
    std::string comment;    // the archive comment, to the end of the file
    std::string cd;         // the central directory's bytes
    std::vector<DirectoryEntry> entries;

    // The first byte after the central directory: ZIP64 records, then the end record.
    uint64_t cdEnd() const { return zip64 ? zip64At : endAt; }
    // Bytes in front of the archive (a program it was written behind): every stated offset
    // lies short by this much.
    uint64_t front() const { return cdStart - cdOffset; }
};

// Reads the directory of the `size`-byte file at `fd`. The end record is the last one whose
// comment reaches exactly to the end of the file. A ZIP64 end record is taken where its locator
// says, if one stands there and ends at the locator; else right before the locator, where it
// stands when bytes were put in front of the archive (then it must be the plain 56-byte
// record). The central directory is found by its end, so offsets that bytes in front made
// wrong are seen through front(). Memory stays within the directory's own bytes (at most
// 4 GiB, and never more than the file holds). Throws DirectoryError.
Directory ReadDirectory(int fd, uint64_t size);

} // namespace brenvik::zip
