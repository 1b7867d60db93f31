#include "kit_head_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace kit {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// A rebuild costs an lstat and a new watch per level, so their number is bounded; 17 in rebuilds_
// also marks an inotify_init1 that failed.
constexpr int kMostRebuilds = 16;

// Raised by the kernel's signal when an event is queued: while it is not, the queue holds
// nothing and a look pays no system call to know it. The handler also stops the signals until
// the queue is read (a folder filling up after the drop, never read again, raises one signal,
// not one an event).
std::atomic<bool> told{true};
#ifdef KIT_HEAD_MODULE
std::atomic<int> signalledFd{-1}; // the queue whose signal is taken
#endif

// Takes a real-time signal of its own for the queue, only where nobody else of the process
// handles it, and only in brenvik-head.so, which is never unloaded (a library's own copy
// could be, its handler with it). False: every look reads the queue.
bool TakeSignal(int fd) {
#ifndef KIT_HEAD_MODULE
    (void)fd;
    return false;
#else
    const int sig = SIGRTMIN + 4;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
        (old.sa_flags & SA_SIGINFO) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = [](int) {
        const int saved = errno;
        told.store(true, std::memory_order_relaxed);
        if (const int fd = signalledFd.load(std::memory_order_relaxed); fd >= 0)
            fcntl(fd, F_SETFL, O_NONBLOCK);
        errno = saved;
    };
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    signalledFd.store(fd, std::memory_order_relaxed);
    return sigaction(sig, &action, nullptr) == 0 && fcntl(fd, F_SETSIG, sig) == 0 &&
           fcntl(fd, F_SETOWN, getpid()) == 0 && fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
#endif
}

// File systems whose every change is told to the watches. A network or user-space file system
// tells only of the changes made on this machine through the kernel, so there the kept handle
// is asked every time.
bool LocalFileSystem(const std::string &folder) {
    struct statfs fs;
    if (statfs(folder.c_str(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// The chain names one entry per part of the path, so "/a/b" passes while "/a//b", "/a/" and "/"
// fail on an empty part.
bool Normal(const std::string &path) {
    if (path.empty() || path[0] != '/')
        return false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/')
            continue;
        size_t next = path.find('/', i + 1);
        std::string part =
            path.substr(i + 1, (next == std::string::npos ? path.size() : next) - i - 1);
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

} // namespace

PathWatch::~PathWatch() {
    if (fd_ >= 0)
        close(fd_);
}

void PathWatch::Drop() {
    for (const auto &[wd, name] : on_)
        inotify_rm_watch(fd_, wd);
    on_.clear();
    own_ = -1;
    folder_.clear();
    broken_ = true;
    // The removals queue events of their own: what is queued now tells nothing any more.
    alignas(inotify_event) char buf[4096];
    while (read(fd_, buf, sizeof buf) > 0) {
    }
}

bool PathWatch::Watch(const std::string &path, bool *made) {
    *made = false;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !Normal(path))
        return false;
    const std::string folder = path.substr(0, slash + 1);
    if (!broken_ && folder == folder_)
        return true;
    if (fd_ < 0) {
        if (rebuilds_ > kMostRebuilds) // inotify refused before: not asked again
            return false;
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            rebuilds_ = kMostRebuilds + 1;
            return false;
        }
        signaled_ = TakeSignal(fd_);
    } else {
        if (++rebuilds_ > kMostRebuilds)
            return false;
        Drop();
    }
    // Every folder from the root down to the file's, each watched for the entry after it.
    std::vector<std::string> dirs = {"/"}, names;
    for (size_t at = 0, next; (next = folder.find('/', at + 1)) != std::string::npos; at = next) {
        names.push_back(folder.substr(at + 1, next - at - 1));
        dirs.push_back(folder.substr(0, next));
    }
    names.emplace_back(); // the file's own entry: the name looked at
    for (size_t i = 0; i < dirs.size(); ++i) {
        struct stat st;
        if (lstat(dirs[i].c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Drop();
            return false; // a link among the folders: its target's folders are not watched
        }
        // The file's own folder also tells of writes to its entries (a write through another
        // link of the file, in another folder, is told there alone: kit_head.cc asks the
        // handle of a file of several links).
        const bool own = i + 1 == dirs.size();
        const int wd = inotify_add_watch(fd_, dirs[i].c_str(), kEvents | (own ? IN_MODIFY : 0));
        if (wd < 0 || on_.count(wd) != 0) {
            Drop();
            return false;
        }
        on_[wd] = names[i];
        own_ = wd;
    }
    folder_ = folder;
    broken_ = false;
    everyChange_ = LocalFileSystem(folder);
    *made = true;
    return true;
}

bool PathWatch::Quiet(const std::string &path) {
    if (fd_ < 0 || broken_ || path.size() <= folder_.size() ||
        path.compare(0, folder_.size(), folder_) != 0 ||
        path.find('/', folder_.size()) != std::string::npos)
        return false;
    if (signaled_) {
        if (!told.load(std::memory_order_relaxed))
            return true;
        // Cleared and the signal armed again before the read: an event after it raises it.
        told.store(false, std::memory_order_relaxed);
        if (fcntl(fd_, F_SETFL, O_NONBLOCK | O_ASYNC) != 0)
            signaled_ = false;
    }
    const char *name = path.c_str() + folder_.size();
    bool quiet = true;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (char *p = buf; p < buf + n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask &
                (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                quiet = false;
                broken_ = e->mask != IN_Q_OVERFLOW;
                continue;
            }
            auto it = on_.find(e->wd);
            if (it == on_.end())
                continue;
            if (e->len == 0) { // the folder itself: its rights changed
                quiet = false;
                continue;
            }
            const char *want = e->wd == own_ ? name : it->second.c_str();
            if (std::strcmp(e->name, want) == 0)
                quiet = false;
        }
    }
    return quiet && !broken_;
}

} // namespace kit
