// The free-space reserve of an extraction's target file system, counted as files really take
// it: whole blocks, a block for each folder and link, and an inode each where the file system
// has a limited number of them.
#pragma once
#include <cstdint>

namespace kit {

class SpaceGuard {
public:
    // `fd`: a handle on the target file system (kept open by the caller). `reserveBytes` 0 =
    // min(64 MiB, 2% of its size); the inode reserve is 2% of its inodes, at most 65536.
    SpaceGuard(int fd, uint64_t reserveBytes);

    // Accounts for a new file of `bytes` (a folder or link: 0) about to be made; false when it
    // would reach into the reserve.
    bool TakeFile(uint64_t bytes) { return Take(RoundUp(bytes) + block_, 1); }
    // Accounts for `bytes` more data written beyond what TakeFile counted.
    bool TakeData(uint64_t bytes) { return Take(bytes, 0); }

    uint64_t reserve() const { return reserve_; }

private:
    bool Take(uint64_t bytes, uint64_t inodes);
    bool Query(uint64_t *roomBytes, uint64_t *roomInodes) const;
    uint64_t RoundUp(uint64_t n) const { return (n + block_ - 1) / block_ * block_; }

    int fd_;
    uint64_t reserve_ = 0;
    uint64_t inodeReserve_ = 0;
    bool inodeLimit_ = false;
    uint64_t block_ = 4096;
    // What may still be taken before the file system is asked again: never more than half of
    // what is left above the reserve, so the reserve itself stays free.
    uint64_t allowBytes_ = 0;
    uint64_t allowInodes_ = 0;
};

} // namespace kit
