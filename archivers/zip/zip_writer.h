// The ZIP container as written here: local headers, member data, the central directory and the
// end records (ZIP64 ones when a size, an offset or the count needs them). The writer only
// appends; a local header written before its member's data is known is completed afterwards
// (Complete), so no data descriptors are written.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit_le.h"

namespace zipw {

inline constexpr uint32_t kMax32 = 0xFFFFFFFFu;

// One central directory entry. `fixed` holds the 46 bytes of the record as they will be
// written, but for the fields Write fills in (sizes, offset, lengths, version needed when
// ZIP64 is added); `extra` holds the entry's extra fields without any ZIP64 field.
struct CentralEntry {
    std::string fixed;
    std::string name, extra, comment;
    uint64_t compressed = 0, size = 0, offset = 0;
};

// The archive file being written, through a buffer: appends, and patches of what was written.
// Write failures throw KitError (kDiskFull or kWriteFailed) naming `path`.
class ZipOut {
public:
    ZipOut(int fd, std::string path);
    uint64_t offset() const { return offset_; }
    void Append(const char *data, size_t size);
    void Append(const std::string &s) { Append(s.data(), s.size()); }
    void Patch(uint64_t at, const std::string &bytes);
    void Flush();

private:
    void WriteAll(const char *data, size_t size);
    int fd_;
    std::string path_;
    std::string buffer_;
    uint64_t offset_ = 0, flushed_ = 0;
};

// A member this writer makes: what its headers say.
struct NewMember {
    std::string name;   // as stored ('/' at the end of a folder's)
    uint16_t method;    // 0 stored, 8 deflated
    struct stat st;     // mode, times, owner
    bool zip64 = false; // the local header holds a ZIP64 field (data of 4 GiB or more possible)
};

// Writes the local header of `m` with its CRC and sizes to follow by Complete, and returns the
// central entry to complete. `headerAt` receives where the header starts.
CentralEntry WriteLocalHeader(ZipOut &out, const NewMember &m, uint64_t *headerAt);
// Fills in CRC and sizes in the local header at `headerAt` and in `entry`.
void Complete(ZipOut &out, uint64_t headerAt, bool zip64, CentralEntry &entry, uint32_t crc,
              uint64_t compressed, uint64_t size);

// The central directory, then the end record(s) with `comment`.
void WriteDirectory(ZipOut &out, const std::vector<CentralEntry> &entries,
                    const std::string &comment);

// Little-endian fields, the kit's.
using kit::Add16;
using kit::Add32;
using kit::Add64;
using kit::Put16;
using kit::Put32;

// `extra` without its fields of the given id.
std::string WithoutField(const std::string &extra, uint16_t id);

} // namespace zipw
