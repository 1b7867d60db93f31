// Small file-descriptor helpers every library uses: an owning descriptor and full reads.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "kit_entry.h"

namespace kit {

// Owns a descriptor and closes it when it goes; -1 holds nothing.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.Release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        if (this != &o)
            Reset(o.Release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// Reads from the current offset to the end of the file into *out; false (errno set) on error.
bool ReadAll(int fd, std::string *out);

// Up to `n` bytes at `offset`, fewer at the end of the file or on an error.
std::string ReadAt(int fd, uint64_t offset, size_t n);

// A write that failed: "cannot write <path>: <reason>", kDiskFull for ENOSPC/EDQUOT (a full
// disk or quota, wherever it is met), else kWriteFailed; err() keeps the errno for callers that
// hand it on (the libarchive bridge of the parallel compressors).
class WriteError : public KitError {
public:
    WriteError(int err, const std::string &path);
    int err() const { return err_; }

private:
    int err_;
};

// Writes all `n` bytes (EINTR retried) at the file offset, or with WriteAllAt at `offset`. A
// failure throws WriteError.
void WriteAll(int fd, const char *data, size_t n, const std::string &path);
void WriteAllAt(int fd, const char *data, size_t n, uint64_t offset, const std::string &path);

// The next piece of a file being packed. Its size was taken before its data (the size that
// goes into the archive, often ahead of the data); `left` is that size less what was read so
// far. Reads min(n, left) bytes or fewer, at least one while left > 0 (EINTR retried). Bytes
// past the size (a file that grows meanwhile) are never read, so the archive holds the size it
// names. The file's end before it, and a read error, throw KitError(kInputNotFound): "file
// shrank while being packed: <path>" (FileShrank, for readers of their own), "cannot read
// <path>: <reason>".
size_t ReadToPack(int fd, char *buf, size_t n, uint64_t left, const std::string &path);
KitError FileShrank(const std::string &path);

// One archive file, opened read-only without blocking (a dropped FIFO never hangs a call) and
// read by offset. Throws KitError(kArchiveNotFound) when it cannot be opened or is not a
// regular file, and on a read error.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string &path);

    const std::string &path() const { return path_; }
    uint64_t size() const { return size_; }
    // Up to `n` bytes at `offset`; fewer only at the end of the file.
    size_t ReadSome(uint64_t offset, void *buf, size_t n) const;

private:
    std::string path_;
    UniqueFd fd_;
    uint64_t size_ = 0;
};

} // namespace kit
