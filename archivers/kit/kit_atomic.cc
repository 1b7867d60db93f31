/*
 * Builds an output file under a hidden temporary name beside its target and gives it the real name
 * only once its contents are flushed. The constructor opens the descriptor that callers write
 * through, Commit flushes, closes and renames, and the destructor cleans up whatever Commit did
 * not finish. The path helpers split names textually, and failures leave as KitError with a code
 * chosen from errno.
 */
#include "kit_atomic.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "kit_entry.h"
#include "kit_signal.h"

namespace kit {

// Read without umask()'s set-and-restore, which would race with other threads.
int CurrentUmask() {
    FILE *f = fopen("/proc/self/status", "re");
    // Used when the status file cannot be opened or has no Umask line; Commit's default mode is
    // then 0666 & ~022 = 0644.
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

bool PathExists(const std::string &path, bool *isDir) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as existing and a link to a folder
    // is not reported as one. On failure isDir is left unset.
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (isDir != nullptr)
        *isDir = S_ISDIR(st.st_mode);
    return true;
}

std::string DirName(const std::string &path) {
    size_t p = path.find_last_of('/');
    if (p == std::string::npos)
        return ".";
    // For "/x" the slash is at 0, and substr(0, 0) would give an empty string instead of the root.
    if (p == 0)
        return "/";
    return path.substr(0, p);
}

std::string BaseName(const std::string &path) {
    size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

AtomicOutput::AtomicOutput(const std::string &finalPath) : final_(finalPath) {
    std::string dir = DirName(finalPath);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw KitError(kTargetNotFound, "folder does not exist: " + dir);
    }
    // Sharing the target's folder keeps both names on one file system, which rename needs.
    // mkostemp fills in the X's in place.
    std::string tmpl = dir + "/." + BaseName(finalPath) + ".XXXXXX";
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
    // Comes after the unlink, so a signal arriving in between still finds the file registered.
    ForgetOnSignal(signalSlot_);
}

void AtomicOutput::Commit(bool replace, int mode) {
    auto fail = [&](int err, const std::string &what) {
        throw KitError(WriteErrorCode(err), what + " " + final_ + ": " + ErrnoText(err));
    };
    if (mode < 0)
        mode = 0666 & ~CurrentUmask();
    if (fsync(fd_) != 0)
        fail(errno, "cannot write");
    if (fchmod(fd_, static_cast<mode_t>(mode)) != 0)
        fail(errno, "cannot set the mode of");
    int fd = fd_;
    // Cleared before close, so that the destructor does not close the same number again if this
    // throws.
    fd_ = -1;
    if (close(fd) != 0)
        fail(errno, "cannot write");
    if (replace) {
        if (rename(temp_.c_str(), final_.c_str()) != 0)
            fail(errno, "cannot rename into");
    } else {
        if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0) {
            int err = errno;
            if (err == EEXIST)
                throw KitError(kArchiveExists, "archive already exists: " + final_);
            if (err != EINVAL && err != ENOSYS)
                fail(err, "cannot rename into");
            // File systems without RENAME_NOREPLACE: link() refuses an existing name as well.
            if (link(temp_.c_str(), final_.c_str()) != 0) {
                err = errno;
                if (err == EEXIST)
                    throw KitError(kArchiveExists, "archive already exists: " + final_);
                fail(err, "cannot rename into");
            }
            // link() left the file with two names; this drops the temporary one.
            unlink(temp_.c_str());
        }
    }
    done_ = true;
    ForgetOnSignal(std::exchange(signalSlot_, -1));
    // The new name is an entry in the folder, so the folder is flushed too; errors here do not
    // undo the commit.
    int dfd = open(DirName(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

} // namespace kit
