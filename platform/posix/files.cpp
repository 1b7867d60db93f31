/*
 * Provides attribute lookup, deletion and writing of files over POSIX calls. A failed lookup is an
 * ordinary answer, kInvalidFileAttributes, while a failed deletion or write goes through Fail,
 * which throws PlatformError with the path and the system's reason.
 */
#include "posix_functions.h"

#include <brenvik/platform.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik::posix {

namespace {

[[noreturn]] void Fail(const std::string &what, const char *path, int err) {
    throw PlatformError(what + " \"" + (path ? path : "") + "\": " + strerror(err));
}

constexpr uint32_t kReadOnly = 1, kHidden = 2, kArchive = 32;

} // namespace

uint32_t GetFileAttributesA(const char *path) {
    struct stat st;
    // stat follows links: a link to a folder counts as a folder, and a dangling link as
    // unreadable.
    if (!path || !*path || stat(path, &st) != 0)
        return kInvalidFileAttributes;
    uint32_t attrs = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kArchive;
    // Read-only as Samba maps it: the owner may not write. Read from the stat alone, as a drop
    // asks this of every item twice.
    if ((st.st_mode & S_IWUSR) == 0)
        attrs |= kReadOnly;
    // Only the last component counts: "/home/.x/a" is not hidden, "/home/.x" is.
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    if (name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
        attrs |= kHidden;
    return attrs;
}

void DeleteFileA(const char *path) {
    if (!path || unlink(path) != 0)
        Fail("cannot delete the file", path, path ? errno : ENOENT);
}

void WriteTextFile(const char *path, const std::string &bytes) {
    if (!path || !*path)
        Fail("cannot create the file", path, ENOENT);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("cannot create the file", path, errno);
    size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from what is done.
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved before close can overwrite it; a write of 0 bytes sets none, so EIO
            // stands in.
            int err = n < 0 ? errno : EIO;
            close(fd);
            Fail("cannot write the file", path, err);
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close.
    if (close(fd) != 0)
        Fail("cannot write the file", path, errno);
}

} // namespace brenvik::posix
