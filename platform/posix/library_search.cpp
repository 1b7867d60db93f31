#include "posix_functions.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace brenvik::posix {

namespace {

bool EndsWithNoCase(const std::string &s, const char *tail) {
    size_t n = strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

std::string Lower(const char *s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A program folder, opened once: every search looks inside it afresh, through the handle,
// so a drop of many items pays a system call or two per search instead of walking the long
// path again for every name. Names match without regard to case, which takes the folder's
// listing; without keeping it, a drop of many items would read a large program folder such
// as /usr/bin nine times per item. A kept listing also answers "not here" at once.
//
// When the listing may be kept: the kernel tells (inotify) of every entry made, removed,
// renamed or changed in a watched folder, queued before the change returns, so a search that
// finds the queue empty sees the folder as it is. Without inotify, a listing is kept only
// while the folder's modification time is unchanged, and only once that time lay well
// before the listing was read, so that a change in the same clock tick cannot hide behind it.
struct Folder {
    std::string path;
    int fd = -1;
    int watch = -1;
    bool listed = false;
    timespec mtime{};
    dev_t dev = 0;
    ino_t ino = 0;
    time_t readAt = 0;
    std::unordered_map<std::string, std::string> names; // lower-case -> as on disk
    std::unordered_set<std::string> plain;              // regular files that are no links
    std::unordered_set<std::string> exact;
};

class Folders {
public:
    // The watch is started only once a run has searched a good many times (a drop of more
    // than a few items): closing a watch costs the process some 15 ms at its exit, more than
    // a small drop's searches all together.
    void Searched() {
        if (notify_ < 0 && !tried_ && ++searches_ >= kWatchAfter)
            StartWatching();
    }

    void StartWatching() {
        tried_ = true;
        notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The kernel also raises a signal of our own when an event is queued, so that a
        // search finding none raised pays no system call at all. Without it, every search
        // reads the queue.
        if (notify_ >= 0) {
            struct sigaction action {};
            action.sa_handler = [](int) { changed = 1; };
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            const int sig = SIGRTMIN + 3;
            signaled_ = sigaction(sig, &action, nullptr) == 0 &&
                        fcntl(notify_, F_SETSIG, sig) == 0 &&
                        fcntl(notify_, F_SETOWN, getpid()) == 0 &&
                        fcntl(notify_, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
            // Folders already open are watched from now on, through their paths afresh.
            for (auto &[path, f] : byPath_)
                if (f.fd >= 0)
                    Reopen(f);
        }
    }

    // Opens f's path again (and watches it): the folder there now, whatever was there before.
    bool Reopen(Folder &f) {
        if (f.fd >= 0)
            close(f.fd);
        if (f.watch >= 0 && notify_ >= 0)
            inotify_rm_watch(notify_, f.watch);
        f.fd = -1;
        f.watch = -1;
        f.listed = false;
        if (notify_ >= 0)
            f.watch = inotify_add_watch(notify_, f.path.c_str(), kEvents);
        f.fd = open(f.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return f.fd >= 0;
    }

    Folder *Get(const std::string &dir) {
        Folder &f = byPath_[dir];
        if (f.fd < 0) {
            f.path = dir;
            f.listed = false;
            if (notify_ >= 0)
                f.watch = inotify_add_watch(notify_, dir.c_str(), kEvents);
            f.fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        return f.fd < 0 ? nullptr : &f;
    }

    // True when every kept listing of a watched folder still holds; reading the queue is
    // the one system call a search pays for it.
    bool Quiet() {
        if (notify_ < 0)
            return false;
        if (signaled_) {
            if (!changed)
                return true;
            changed = 0; // cleared before the queue is read: a later event raises it again
        }
        alignas(inotify_event) char buf[4096];
        bool quiet = true;
        for (;;) {
            ssize_t n = read(notify_, buf, sizeof buf);
            if (n <= 0)
                break;
            quiet = false;
            for (char *p = buf; p < buf + n;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                    Forget(e->wd);
                p += sizeof(inotify_event) + e->len;
            }
        }
        if (!quiet) {
            for (auto &[path, f] : byPath_)
                f.listed = false;
            answers.clear();
        }
        return quiet;
    }

    // Answers of the program folders' search that their listings gave, by name: they hold
    // while the watches stay quiet (any event clears them, whichever search reads it).
    std::unordered_map<std::string, std::string> answers;

    bool Watched(const Folder &f) const { return notify_ >= 0 && f.watch >= 0; }

private:
    static constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

    // The folder was removed or moved away: the next search opens its path again.
    void Forget(int wd) {
        for (auto &[path, f] : byPath_)
            if (f.watch == wd && f.fd >= 0) {
                close(f.fd);
                f.fd = -1;
                f.watch = -1;
            }
    }

    static constexpr int kWatchAfter = 200;
    static inline volatile sig_atomic_t changed = 1; // the queue has not been read yet
    int notify_ = -1;
    bool signaled_ = false, tried_ = false;
    int searches_ = 0;
    std::unordered_map<std::string, Folder> byPath_;
};

Folders &TheFolders() {
    static Folders folders;
    return folders;
}

bool ReadListing(Folder &f, const struct stat &st) {
    int fd = openat(f.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    f.names.clear();
    f.exact.clear();
    f.plain.clear();
    while (dirent *e = readdir(d)) {
        f.names.emplace(Lower(e->d_name), e->d_name);
        f.exact.emplace(e->d_name);
        if (e->d_type == DT_REG)
            f.plain.emplace(e->d_name);
    }
    closedir(d);
    f.mtime = st.st_mtim;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.listed = true;
    return true;
}

// While a listing holds, an entry it saw as a plain regular file is one still: making it
// anything else would change the folder. Links and the rest are looked at again.
// `listed` stays true while the answer came from the listing alone.
bool IsRegularAt(const Folder &f, bool known, const std::string &name, bool &listed) {
    if (known && f.plain.count(name) != 0)
        return true;
    listed = false;
    struct stat st;
    return fstatat(f.fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

// Whether f's listing holds now (`quiet`: the watch queue was found empty for this search).
// Unwatched, the path itself is looked at, so that a folder put in another's place is seen.
bool ListingHolds(Folders &all, Folder &f, bool quiet, struct stat &st) {
    if (all.Watched(f))
        return quiet && f.listed;
    if (stat(f.path.c_str(), &st) != 0)
        return false;
    return f.listed && f.dev == st.st_dev && f.ino == st.st_ino &&
           f.mtime.tv_sec == st.st_mtim.tv_sec && f.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           f.mtime.tv_sec + 2 <= f.readAt;
}

// The entry of `dir` named `name` without regard to ASCII case, or "". `listed`: the answer
// came from the listing of a watched folder alone, and holds while the watch stays quiet.
std::string FindInFolder(const std::string &dir, const std::string &name, bool quiet,
                         bool &listed) {
    Folders &all = TheFolders();
    Folder *f = all.Get(dir);
    listed = false;
    if (!f)
        return {};
    struct stat st {};
    bool known = ListingHolds(all, *f, quiet, st);
    if (!known && !all.Watched(*f) && !all.Reopen(*f))
        return {};
    listed = known && all.Watched(*f);
    if ((!known || f->exact.count(name) != 0) && IsRegularAt(*f, known, name, listed))
        return dir + "/" + name;
    if (!known) {
        if ((all.Watched(*f) && fstat(f->fd, &st) != 0) || !ReadListing(*f, st))
            return {};
        f->readAt = time(nullptr);
    }
    auto it = f->names.find(Lower(name.c_str()));
    if (it == f->names.end() || it->second == name || !IsRegularAt(*f, true, it->second, listed))
        return {};
    return dir + "/" + it->second;
}

std::string FindInFolders(std::initializer_list<std::string> dirs, const std::string &name) {
    TheFolders().Searched();
    bool quiet = TheFolders().Quiet();
    bool listed = false;
    for (const std::string &dir : dirs) {
        std::string found = FindInFolder(dir, name, quiet, listed);
        if (!found.empty())
            return found;
    }
    return {};
}

} // namespace

std::string FindLibraryFile(const std::string &exeDir, const std::string &fileName) {
    if (fileName.empty() || fileName.find('/') != std::string::npos)
        return {};
    // Windows names the libraries X.DLL; ours are the shared objects X.so.
    std::string name = fileName;
    if (EndsWithNoCase(name, ".DLL"))
        name = name.substr(0, name.size() - 4) + ".so";
    // The program folders: the same two paths for the whole run.
    static const std::string programDir = exeDir, libraryDir = exeDir + "/../lib/brenvik";
    const std::string *dirs[] = {&programDir, &libraryDir};
    if (exeDir != programDir)
        return FindInFolders({exeDir, exeDir + "/../lib/brenvik"}, name);
    TheFolders().Searched();
    bool quiet = TheFolders().Quiet();
    // While the watched folders stay quiet, an answer their listings gave holds: a drop asks
    // the same nine names for every item.
    auto &answers = TheFolders().answers;
    if (auto it = answers.find(name); quiet && it != answers.end())
        return it->second;
    std::string found;
    bool listed = true;
    for (const std::string *dir : dirs) {
        bool fromListing = false;
        found = FindInFolder(*dir, name, quiet, fromListing);
        listed = listed && fromListing;
        if (!found.empty())
            break;
    }
    if (quiet && listed)
        answers.emplace(name, found);
    return found;
}

uint32_t SearchPathA(const std::string &exeDir, const char *lpPath, const char *lpFileName,
                     const char *lpExtension, uint32_t nBufferLength, char *lpBuffer,
                     char **lpFilePart) {
    if (!lpFileName)
        return 0;
    std::string name = lpFileName;
    if (lpExtension && !strchr(lpFileName, '.'))
        name += lpExtension;
    std::string found;
    if (lpPath) {
        std::string list = lpPath;
        size_t start = 0;
        while (found.empty() && start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string dir = list.substr(start, end - start);
            bool listed = false;
            if (!dir.empty())
                found = FindInFolder(dir, name, TheFolders().Quiet(), listed);
            start = end + 1;
        }
    } else {
        found = FindLibraryFile(exeDir, name);
    }
    if (found.empty())
        return 0;
    if (found.size() + 1 > nBufferLength || !lpBuffer)
        return static_cast<uint32_t>(found.size() + 1);
    memcpy(lpBuffer, found.c_str(), found.size() + 1);
    if (lpFilePart)
        *lpFilePart = lpBuffer + found.rfind('/') + 1;
    return static_cast<uint32_t>(found.size());
}

} // namespace brenvik::posix
