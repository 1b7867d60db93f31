/*
 * Finds the extent of each member by reading 28 bytes at its start and adding the header length,
 * whose place depends on the level, to the packed size. The sum leads to the next header, so
 * neither names nor data are read. Checksums are not verified.
 */
#include "lzh_scan.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik::lzh {
namespace {

uint32_t Get16(const uint8_t *p) {
    return p[0] | (p[1] << 8);
}
// Built from unsigned halves, so the shift by 16 cannot touch a sign bit.
uint32_t Get32(const uint8_t *p) {
    return Get16(p) | (Get16(p + 2) << 16);
}

} // namespace

// On failure *members keeps the spans found before the bad header.
bool ScanMembers(int fd, std::vector<MemberSpan> *members, std::string *why) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = "cannot read the archive";
        return false;
    }
    const uint64_t end = static_cast<uint64_t>(st.st_size);
    uint64_t at = 0;
    while (at < end) {
        uint8_t h[28] = {};
        const ssize_t n = pread(fd, h, sizeof h, static_cast<off_t>(at));
        if (n < 0) {
            *why = "cannot read the archive";
            return false;
        }
        if (h[0] == 0)
            break; // the end mark (level 3 headers begin with 4)
        if (n < 22 || std::memcmp(h + 2, "-l", 2) != 0 || h[6] != '-') {
            *why = "damaged member header at offset " + std::to_string(at);
            return false;
        }
        uint64_t size;
        switch (h[20]) {
        case 0:
        case 1: // level 1: the "skip size" counts the extended headers too
            // A first byte of 27 and a packed size of 100 give 2 + 27 + 100 = 129 bytes. The sum
            // is 64-bit, so large packed sizes do not wrap.
            size = 2 + uint64_t{h[0]} + Get32(h + 7);
            break;
        case 2:
            size = uint64_t{Get16(h)} + Get32(h + 7);
            break;
        case 3:
            if (n < 28) {
                *why = "damaged member header at offset " + std::to_string(at);
                return false;
            }
            size = uint64_t{Get32(h + 24)} + Get32(h + 7);
            break;
        default:
            *why = "unknown header level " + std::to_string(h[20]);
            return false;
        }
        // A level-3 header can claim zero for both lengths, and the loop would then stay in place.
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
