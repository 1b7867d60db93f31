/*
 * Wraps the POSIX read and write calls so that interrupted and partial transfers are finished here
 * and not by each caller. Sequential helpers use the descriptor's own offset, while the positional
 * ones pass an offset and leave it unmoved. Failures are reported in different ways: ReadAll
 * returns false, ReadAt just returns fewer bytes, and the packing, writing and ArchiveFile paths
 * throw a KitError with the path in its text.
 */
#include "kit_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kit_atomic.h"
#include "kit_entry.h"

namespace kit {

// `fd` must not be the descriptor already held: it would be closed and then stored as if open.
void UniqueFd::Reset(int fd) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

WriteError::WriteError(int err, const std::string &path)
    : KitError(WriteErrorCode(err), "cannot write " + path + ": " + ErrnoText(err)), err_(err) {}

namespace {

// `at` < 0: at the file offset.
void Write(int fd, const char *data, size_t n, int64_t at, const std::string &path) {
    while (n > 0) {
        const ssize_t w = at < 0 ? write(fd, data, n) : pwrite(fd, data, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno, so it is reported as EIO; retrying it could loop forever.
        if (w <= 0)
            throw WriteError(w < 0 ? errno : EIO, path);
        data += w;
        n -= static_cast<size_t>(w);
        // write() moves the file offset itself; pwrite() does not, so the position is advanced by
        // hand after a partial write.
        if (at >= 0)
            at += w;
    }
}

} // namespace

void WriteAll(int fd, const char *data, size_t n, const std::string &path) {
    Write(fd, data, n, -1, path);
}

void WriteAllAt(int fd, const char *data, size_t n, uint64_t offset, const std::string &path) {
    // `offset` must stay below 2^63, since a negative value selects writing at the file offset.
    Write(fd, data, n, static_cast<int64_t>(offset), path);
}

KitError FileShrank(const std::string &path) {
    return KitError(kInputNotFound, "file shrank while being packed: " + path);
}

size_t ReadToPack(int fd, char *buf, size_t n, uint64_t left, const std::string &path) {
    if (left == 0)
        return 0;
    for (;;) {
        // With n = 65536 and left = 100 this asks for 100 bytes. `n` must not be 0, because a read
        // of 0 bytes is taken below as a file that shrank.
        const ssize_t r = read(fd, buf, static_cast<size_t>(std::min<uint64_t>(n, left)));
        if (r > 0)
            return static_cast<size_t>(r);
        if (r == 0)
            throw FileShrank(path);
        if (errno != EINTR)
            throw KitError(kInputNotFound, "cannot read " + path + ": " + ErrnoText(errno));
    }
}

// Appends to *out without clearing it; after an error, the bytes read so far remain there.
bool ReadAll(int fd, std::string *out) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(buf, static_cast<size_t>(n));
    }
}

// Allocates all `n` bytes before reading, so `n` should be bounded by the caller. An error looks
// the same as the end of the file, so callers compare the returned size with what they asked for.
std::string ReadAt(int fd, uint64_t offset, size_t n) {
    std::string b(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, b.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    b.resize(got);
    return b;
}

ArchiveFile::ArchiveFile(const std::string &path)
    : path_(path), fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    if (!fd_)
        throw KitError(kArchiveNotFound, "cannot open " + path + ": " + ErrnoText(errno));
    struct stat st {};
    // Asks about the open descriptor and not the path, so the answer holds for the file that will
    // be read. If this constructor throws, fd_ still closes the descriptor.
    if (fstat(fd_.get(), &st) != 0)
        throw KitError(kArchiveNotFound, "cannot read " + path + ": " + ErrnoText(errno));
    if (!S_ISREG(st.st_mode))
        throw KitError(kArchiveNotFound, "cannot read " + path + ": not a regular file");
    size_ = static_cast<uint64_t>(st.st_size);
}

// Does not consult size_, which was taken at opening; the end is wherever pread returns 0.
size_t ArchiveFile::ReadSome(uint64_t offset, void *buf, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd_.get(), static_cast<char *>(buf) + done, n - done,
                                static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw KitError(kArchiveNotFound, "cannot read " + path_ + ": " + ErrnoText(errno));
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return done;
}

} // namespace kit
