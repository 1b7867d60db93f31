/*
 * Closes a held descriptor when another replaces it, and reads descriptors onward to the end or at
 * an offset, resuming after a signal.
 */
#include "kit_io.h"

#include <unistd.h>

#include <cerrno>

namespace kit {

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

// Appends to out from the current position; on false, what was read before the error stays there.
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
    // End of file and a read error alike give a shorter string: only its length tells.
    b.resize(got);
    return b;
}

} // namespace kit
