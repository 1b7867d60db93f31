/*
 * Decides whether a write creates a new archive or updates one, and holds an exclusive lock on the
 * old file during an update. The constructor looks at the path, opens it, locks it and then looks
 * again, starting over whenever the name has changed hands in between. The descriptor it keeps
 * tells Commit later which kind of rename to ask for.
 */
#include "kit_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "kit_entry.h"

namespace kit {

namespace {

// Inode numbers are unique only within one file system, so the device must match too.
bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

ArchiveTarget::ArchiveTarget(std::string path, Mode mode) : path_(std::move(path)) {
    const std::string folder = DirName(path_);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw KitError(kTargetNotFound, "folder does not exist: " + folder);
    // Set once outside the loop, so lock waits on successive replacements share one time limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds);
    for (;;) {
        if (lstat(path_.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return; // a new archive
            throw KitError(kArchiveNotFound, "cannot look at " + path_ + ": " + ErrnoText(errno));
        }
        if (!S_ISREG(st.st_mode))
            throw KitError(kArchiveExists,
                           path_ + " exists and is not a regular file; left as it is");
        if (mode == Mode::kCreateOnly)
            throw KitError(kArchiveExists, "archive already exists, not replaced: " + path_);
        // O_NONBLOCK keeps the open from hanging if a FIFO took the name after lstat; a symlink
        // there gives ELOOP, and the next look refuses it.
        UniqueFd fd(open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            if (errno == ENOENT || errno == ELOOP)
                continue; // replaced between the look and the open: look again
            throw KitError(kArchiveNotFound, "cannot read " + path_ + ": " + ErrnoText(errno));
        }
        // Polls, because a blocking flock has no time limit.
        while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                throw KitError(kUpdateFailed, "cannot lock " + path_ + ": " + ErrnoText(errno));
            if (std::chrono::steady_clock::now() > deadline)
                throw KitError(kUpdateFailed, "another update of " + path_ +
                                                  " is still running; archive unchanged");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The update we waited for has renamed its new archive over the one we opened: that
        // one is gone, read the new one.
        struct stat now, held;
        if (fstat(fd.get(), &held) != 0 || lstat(path_.c_str(), &now) != 0 || !SameFile(now, held))
            continue;
        // The lock belongs to this open file, so it lasts as long as old_ keeps the descriptor.
        old_ = std::move(fd);
        st_ = held;
        return;
    }
}

void ArchiveTarget::Commit(AtomicOutput &out) const {
    if (exists())
        out.Commit(true, static_cast<int>(st_.st_mode & 07777));
    else
        out.Commit(false);
}

} // namespace kit
