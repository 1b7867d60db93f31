#include "lzh_scan.h"

#include "kit_le.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik::lzh {
namespace {

// The fields of a member header that tell its length, by header level.
constexpr size_t kSize0 = 0;  // levels 0, 1: header length after these 2 bytes (8 bits)
constexpr size_t kTotal2 = 0; // level 2: the whole header's length (16 bits)
constexpr size_t kMethod = 2; // "-lh5-": '-', 'l' at 2, 3 and '-' at 6
constexpr size_t kMethodEnd = 6;
constexpr size_t kPackedSize = 7; // 32 bits; level 1: extended headers included
constexpr size_t kLevel = 20;
constexpr size_t kTotal3 = 24;     // level 3: the whole header's length (32 bits)
constexpr size_t kMinHeader = 22;  // through the level byte
constexpr size_t kMinHeader3 = 28; // through kTotal3
constexpr size_t kPrefix01 = 2;    // bytes before the length a level 0/1 header counts

} // namespace

bool ScanMembers(int fd, std::vector<MemberSpan> *members, std::string *why) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = "cannot read the archive";
        return false;
    }
    const uint64_t end = static_cast<uint64_t>(st.st_size);
    uint64_t at = 0;
    while (at < end) {
        uint8_t h[kMinHeader3] = {};
        const ssize_t n = pread(fd, h, sizeof h, static_cast<off_t>(at));
        if (n < 0) {
            *why = "cannot read the archive";
            return false;
        }
        if (h[0] == 0)
            break; // the end mark (level 3 headers begin with 4)
        if (n < static_cast<ssize_t>(kMinHeader) || std::memcmp(h + kMethod, "-l", 2) != 0 ||
            h[kMethodEnd] != '-') {
            *why = "damaged member header at offset " + std::to_string(at);
            return false;
        }
        uint64_t size;
        const uint64_t packed = kit::Le32(h + kPackedSize);
        switch (h[kLevel]) {
        case 0:
        case 1: // level 1: the "skip size" counts the extended headers too
            size = kPrefix01 + uint64_t{h[kSize0]} + packed;
            break;
        case 2:
            size = uint64_t{kit::Le16(h + kTotal2)} + packed;
            break;
        case 3:
            if (n < static_cast<ssize_t>(kMinHeader3)) {
                *why = "damaged member header at offset " + std::to_string(at);
                return false;
            }
            size = uint64_t{kit::Le32(h + kTotal3)} + packed;
            break;
        default:
            *why = "unknown header level " + std::to_string(h[kLevel]);
            return false;
        }
        if (size == 0 || at + size > end) {
            *why = "member at offset " + std::to_string(at) + " runs past the end of the archive";
            return false;
        }
        members->push_back({at, size});
        at += size;
    }
    return true;
}

} // namespace brenvik::lzh
