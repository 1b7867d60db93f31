#include "kit_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kit_entry.h"
#include "kit_progress.h"

namespace kit {

namespace {

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Between two tries of a lock another job holds: Cancel is seen, the wait is bounded.
void WaitForOtherJob(std::chrono::steady_clock::time_point deadline, const std::string &what) {
    if (JobProgress *job = CurrentJob())
        job->Poll();
    if (std::chrono::steady_clock::now() > deadline)
        throw KitError(kUpdateFailed, what);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The name of the creation lock of archive `name` in the folder `folder` (its device and
// inode, so every path to the folder meets the same lock). ASCII case is folded: on a file
// system that ignores case two spellings are one file, and elsewhere a shared lock only makes
// one creation wait.
std::string CreationLockName(const struct stat &folder, const std::string &name) {
    uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        hash = (hash ^ c) * 1099511628211ULL;
    }
    char text[80];
    std::snprintf(text, sizeof text, "brenvik-create/%llx/%llx/%016llx",
                  static_cast<unsigned long long>(folder.st_dev),
                  static_cast<unsigned long long>(folder.st_ino),
                  static_cast<unsigned long long>(hash));
    return text;
}

enum class LockTry { kTaken, kBusy, kUnavailable };

// One try at the creation lock: a Unix socket bound to `name` in the abstract namespace. The
// kernel lets one socket at a time hold a name and frees it when the socket closes, also
// when its process dies (SIGKILL included), and nothing is left on any disk. A stream socket
// that never listens: nobody can connect to it or queue anything on it.
LockTry TryCreationLock(const std::string &name, UniqueFd *held) {
    UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s)
        return LockTry::kUnavailable;
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size()); // sun_path[0] == 0: abstract
    const auto len =
        static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
    if (bind(s.get(), reinterpret_cast<const struct sockaddr *>(&addr), len) == 0) {
        *held = std::move(s);
        return LockTry::kTaken;
    }
    return errno == EADDRINUSE ? LockTry::kBusy : LockTry::kUnavailable;
}

} // namespace

ArchiveTarget::ArchiveTarget(std::string path, Mode mode) : path_(std::move(path)) {
    const std::string folder = DirName(path_);
    struct stat folderSt, st;
    if (stat(folder.c_str(), &folderSt) != 0 || !S_ISDIR(folderSt.st_mode))
        throw KitError(kTargetNotFound, "folder does not exist: " + folder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds);
    bool noLock = false; // no creation lock can be had here
    for (;;) {
        if (lstat(path_.c_str(), &st) != 0) {
            if (errno != ENOENT)
                throw KitError(kArchiveNotFound,
                               "cannot look at " + path_ + ": " + ErrnoText(errno));
            if (creating_ || noLock)
                return; // a new archive, ours to make while the creation lock is held
            // A new archive: another job may be making the same one. Its creation lock is
            // waited for and the name looked at again, so that a second drop adds its
            // members to the first one's archive as an update instead of losing them.
            noLock = !TakeCreationLock(folderSt, mode, deadline);
            continue;
        }
        // From here on the archive's own lock orders the jobs; creators waiting behind this
        // one go on to it too.
        creating_.Reset();
        if (!S_ISREG(st.st_mode))
            throw KitError(kArchiveExists,
                           path_ + " exists and is not a regular file; left as it is");
        if (mode == Mode::kCreateOnly)
            throw KitError(kArchiveExists, "archive already exists, not replaced: " + path_);
        UniqueFd fd(open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            if (errno == ENOENT || errno == ELOOP)
                continue; // replaced between the look and the open: look again
            throw KitError(kArchiveNotFound, "cannot read " + path_ + ": " + ErrnoText(errno));
        }
        while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                throw KitError(kUpdateFailed, "cannot lock " + path_ + ": " + ErrnoText(errno));
            WaitForOtherJob(deadline,
                            "another update of " + path_ + " is still running; archive unchanged");
        }
        // The update we waited for has renamed its new archive over the one we opened: that
        // one is gone, read the new one.
        struct stat now, held;
        if (fstat(fd.get(), &held) != 0 || lstat(path_.c_str(), &now) != 0 || !SameFile(now, held))
            continue;
        old_ = std::move(fd);
        st_ = held;
        return;
    }
}

bool ArchiveTarget::TakeCreationLock(const struct stat &folder, Mode mode,
                                     std::chrono::steady_clock::time_point deadline) {
    const std::string name = CreationLockName(folder, BaseName(path_));
    for (;;) {
        switch (TryCreationLock(name, &creating_)) {
        case LockTry::kTaken:
            return true;
        case LockTry::kUnavailable:
            return false; // no socket here (a sandbox): without the lock a clash ends in 0x401
        case LockTry::kBusy:
            break;
        }
        // Creation only: the name is taken already, by a job that is writing it.
        if (mode == Mode::kCreateOnly)
            throw KitError(kArchiveExists,
                           "archive is being created by another job, not replaced: " + path_);
        WaitForOtherJob(deadline,
                        "another job creating " + path_ + " is still running; nothing written");
    }
}

void ArchiveTarget::Commit(AtomicOutput &out) const {
    if (exists())
        out.Commit(true, static_cast<int>(st_.st_mode & 07777));
    else
        out.Commit(false);
}

} // namespace kit
