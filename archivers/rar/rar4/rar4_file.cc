/*
 * Opens a volume as a read-only descriptor, accepts regular files only, and serves reads at
 * explicit offsets, so no file position is shared between calls. Failures surface as kit::KitError
 * with kArchiveNotFound.
 */
#include "rar4_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kit_codes.h"
#include "kit_entry.h"

namespace rar4 {

VolumeFile::VolumeFile(const std::string &path) : path_(path) {
    // O_NONBLOCK keeps open from hanging on a FIFO, which the S_ISREG test then rejects.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0)
        throw kit::KitError(kit::kArchiveNotFound,
                            "cannot open " + path + ": " + kit::ErrnoText(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        // The destructor doesn't run when the constructor throws, so the descriptor is closed
        // here.
        close(fd_);
        throw kit::KitError(kit::kArchiveNotFound,
                            "cannot read " + path + ": " +
                                (S_ISREG(st.st_mode) ? kit::ErrnoText(err) : "not a file"));
    }
    size_ = uint64_t(st.st_size);
}

VolumeFile::~VolumeFile() {
    if (fd_ >= 0)
        close(fd_);
}

size_t VolumeFile::ReadAt(uint64_t offset, void *buf, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t got =
            pread(fd_, static_cast<char *>(buf) + done, n - done, off_t(offset + done));
        // pread may deliver less than asked or be interrupted; only end of file cuts the result
        // short.
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw kit::KitError(kit::kArchiveNotFound,
                                "cannot read " + path_ + ": " + kit::ErrnoText(errno));
        }
        if (got == 0)
            break;
        done += size_t(got);
    }
    return done;
}

} // namespace rar4
