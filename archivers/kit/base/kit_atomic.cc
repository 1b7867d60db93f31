#include "kit_atomic.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>

#include "kit_entry.h"
#include "kit_folders.h"
#include "kit_progress.h"
#include "kit_signal.h"

namespace kit {

// Read without umask()'s set-and-restore, which would race with other threads.
int CurrentUmask() {
    FILE *f = fopen("/proc/self/status", "re");
    int mask = 022;
    if (f != nullptr) {
        char line[256];
        while (fgets(line, sizeof line, f) != nullptr) {
            unsigned v;
            if (sscanf(line, "Umask: %o", &v) == 1) {
                mask = static_cast<int>(v);
                break;
            }
        }
        fclose(f);
    }
    return mask;
}

int WriteErrorCode(int err) {
    return (err == ENOSPC || err == EDQUOT) ? kDiskFull : kWriteFailed;
}

std::string DirName(const std::string &path) {
    size_t p = path.find_last_of('/');
    if (p == std::string::npos)
        return ".";
    if (p == 0)
        return "/";
    return path.substr(0, p);
}

std::string BaseName(const std::string &path) {
    size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string StripTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

std::optional<std::string> JoinComponents(const std::string &path) {
    std::string out;
    for (std::string_view comp : SplitPath(path)) {
        if (comp == "..")
            return std::nullopt;
        if (comp != ".")
            out.append(out.empty() ? "" : "/").append(comp);
    }
    return out;
}

namespace {

std::atomic<bool> g_useUnnamed{true};

std::string ProcFdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// "<folder>/.<name>.XXXXXX" (a template for mkostemp). The final name may use the whole
// NAME_MAX: the hidden one then takes a shorter stem.
std::string HiddenTemplate(const std::string &finalPath) {
    std::string stem = BaseName(finalPath);
    if (stem.size() > 200)
        stem.resize(200);
    return DirName(finalPath) + "/." + stem + ".XXXXXX";
}

// The template with six random letters and digits in place of its Xs.
std::string HiddenName(const std::string &finalPath) {
    static thread_local std::mt19937 rng{std::random_device{}()};
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = HiddenTemplate(finalPath);
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        name[i] = kChars[rng() % (sizeof kChars - 1)];
    return name;
}

} // namespace

void UseUnnamedFiles(bool use) {
    g_useUnnamed.store(use, std::memory_order_relaxed);
}

int OpenUnnamed(int dirfd, const char *dir) {
    if (!g_useUnnamed.load(std::memory_order_relaxed)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = openat(dirfd, dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // The link goes through /proc (LinkUnnamed): without it the file could never be named.
    struct stat st;
    if (stat(ProcFdPath(fd).c_str(), &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int LinkUnnamed(int fd, int dirfd, const char *name) {
    // Through /proc, the one way that needs no capability (linking by the handle alone,
    // AT_EMPTY_PATH, needs CAP_DAC_READ_SEARCH): the same path for every user.
    if (linkat(AT_FDCWD, ProcFdPath(fd).c_str(), dirfd, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

int OpenScratch(const std::string &dir) {
    int fd = OpenUnnamed(AT_FDCWD, dir.c_str());
    if (fd >= 0)
        return fd;
    std::string tmpl = dir + "/.scratch.XXXXXX";
    fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(tmpl.c_str());
    return fd;
}

AtomicOutput::AtomicOutput(const std::string &finalPath) : final_(finalPath) {
    std::string dir = DirName(finalPath);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw KitError(kTargetNotFound, "folder does not exist: " + dir);
    }
    fd_ = OpenUnnamed(AT_FDCWD, dir.c_str());
    if (fd_ >= 0)
        return;
    // A file system without unnamed files: a hidden name, removed by us and on a stop signal
    // (not after a SIGKILL).
    std::string tmpl = HiddenTemplate(finalPath);
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) {
        int err = errno;
        throw KitError(WriteErrorCode(err),
                       "cannot create a file in " + dir + ": " + ErrnoText(err));
    }
    temp_ = tmpl;
    signalSlot_ = RemoveOnSignal(AT_FDCWD, temp_.c_str());
}

AtomicOutput::~AtomicOutput() {
    if (fd_ >= 0)
        close(fd_);
    if (!done_ && !temp_.empty())
        unlink(temp_.c_str());
    ForgetOnSignal(signalSlot_);
}

void AtomicOutput::Commit(bool replace, int mode) {
    // A Cancel that came while the archive was being written still leaves nothing behind.
    if (JobProgress *job = CurrentJob())
        job->Poll();
    auto fail = [&](int err, const std::string &what) {
        throw KitError(WriteErrorCode(err), what + " " + final_ + ": " + ErrnoText(err));
    };
    if (mode < 0)
        mode = 0666 & ~CurrentUmask();
    if (fsync(fd_) != 0)
        fail(errno, "cannot write");
    if (fchmod(fd_, static_cast<mode_t>(mode)) != 0)
        fail(errno, "cannot set the mode of");
    if (temp_.empty() && !replace) {
        // A link never replaces a name: a file that appeared meanwhile stays as it is.
        int err = LinkUnnamed(fd_, AT_FDCWD, final_.c_str());
        if (err == EEXIST)
            throw KitError(kArchiveExists, "archive already exists: " + final_);
        if (err != 0)
            fail(err, "cannot put in place");
        int fd = std::exchange(fd_, -1);
        if (close(fd) != 0) {
            err = errno;
            unlink(final_.c_str());
            fail(err, "cannot write");
        }
    } else {
        if (temp_.empty()) {
            // No call links over a name: the file gets a hidden one just long enough to be
            // renamed over the old archive.
            for (int attempt = 0; attempt < 100; ++attempt) {
                std::string name = HiddenName(final_);
                int err = LinkUnnamed(fd_, AT_FDCWD, name.c_str());
                if (err == 0) {
                    temp_ = std::move(name);
                    signalSlot_ = RemoveOnSignal(AT_FDCWD, temp_.c_str());
                    break;
                }
                if (err != EEXIST || attempt == 99)
                    fail(err, "cannot put in place");
            }
        }
        int fd = std::exchange(fd_, -1);
        if (close(fd) != 0)
            fail(errno, "cannot write");
        Publish(temp_, replace);
    }
    done_ = true;
    ForgetOnSignal(std::exchange(signalSlot_, -1));
    int dfd = open(DirName(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

// Renames the complete file `from` into place: over the old archive, or never replacing one.
void AtomicOutput::Publish(const std::string &from, bool replace) {
    auto fail = [&](int err) {
        throw KitError(WriteErrorCode(err), "cannot rename into " + final_ + ": " + ErrnoText(err));
    };
    if (replace) {
        if (rename(from.c_str(), final_.c_str()) != 0)
            fail(errno);
        return;
    }
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int err = errno;
    if (err == EEXIST)
        throw KitError(kArchiveExists, "archive already exists: " + final_);
    if (err != EINVAL && err != ENOSYS)
        fail(err);
    // File systems without RENAME_NOREPLACE: link() refuses an existing name as well.
    if (link(from.c_str(), final_.c_str()) != 0) {
        err = errno;
        if (err == EEXIST)
            throw KitError(kArchiveExists, "archive already exists: " + final_);
        fail(err);
    }
    unlink(from.c_str());
}

} // namespace kit
