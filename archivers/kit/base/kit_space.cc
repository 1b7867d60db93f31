/*
 * Meters what an extraction may still write by asking the file system for its free room and
 * handing out part of it as an allowance. Take spends that allowance and calls Query again only
 * when a request exceeds it, so most small files cost no system call.
 */
#include "kit_space.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace kit {

namespace {
constexpr uint64_t kCheckEveryBytes = 4 << 20;
constexpr uint64_t kCheckEveryInodes = 4096;
} // namespace

SpaceGuard::SpaceGuard(int fd, uint64_t reserveBytes) : fd_(fd), reserve_(reserveBytes) {
    struct statvfs vs;
    if (fstatvfs(fd_, &vs) != 0)
        return;
    if (vs.f_frsize > 0)
        block_ = vs.f_frsize;
    // A 1 GiB file system keeps about 20 MiB back; the 64 MiB cap applies from 3200 MiB up.
    if (reserve_ == 0)
        reserve_ =
            std::min<uint64_t>(64ull << 20, static_cast<uint64_t>(vs.f_blocks) * block_ / 50);
    inodeLimit_ = vs.f_files != 0;
    inodeReserve_ = std::min<uint64_t>(65536, vs.f_files / 50);
}

bool SpaceGuard::Query(uint64_t *roomBytes, uint64_t *roomInodes) const {
    struct statvfs vs;
    // When the file system cannot be asked, the room counts as unlimited, so the extraction goes
    // on.
    if (fstatvfs(fd_, &vs) != 0) {
        *roomBytes = *roomInodes = UINT64_MAX;
        return true;
    }
    uint64_t avail = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
    *roomBytes = avail > reserve_ ? avail - reserve_ : 0;
    uint64_t inodes = vs.f_favail;
    *roomInodes = !inodeLimit_ ? UINT64_MAX : inodes > inodeReserve_ ? inodes - inodeReserve_ : 0;
    return true;
}

bool SpaceGuard::Take(uint64_t bytes, uint64_t inodes) {
    if (bytes > allowBytes_ || inodes > allowInodes_) {
        uint64_t roomBytes, roomInodes;
        Query(&roomBytes, &roomInodes);
        if (roomBytes < bytes || roomInodes < inodes)
            return false;
        // With 6 MiB of room, a 1 MiB request sets the allowance to 3 MiB and leaves 2 MiB.
        allowBytes_ = std::max(std::min(roomBytes / 2, kCheckEveryBytes), bytes);
        allowInodes_ = std::max(std::min(roomInodes / 2, kCheckEveryInodes), inodes);
    }
    allowBytes_ -= bytes;
    allowInodes_ -= inodes;
    return true;
}

} // namespace kit
