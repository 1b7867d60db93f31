// Atomic creation of an output file: written to a temporary file in the target folder,
// flushed, and renamed into place only on Commit. Without Commit the temporary file is removed.
#pragma once
#include <string>

namespace kit {

class AtomicOutput {
public:
    // Creates "<folder>/.<name>.<random>.part" (mode 0600 while written). Throws KitError:
    // kTargetNotFound when the folder does not exist, kWriteFailed when it cannot be written.
    explicit AtomicOutput(const std::string &finalPath);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    int fd() const { return fd_; }
    const std::string &tempPath() const { return temp_; }
    const std::string &finalPath() const { return final_; }

    // fsync, give the file `mode` (creation: 0666 & ~umask; update: the old archive's mode),
    // close, then rename into place. replace=false refuses an existing final file
    // (KitError kArchiveExists) without touching it; replace=true replaces it atomically.
    // Any failure throws KitError (kDiskFull for ENOSPC/EDQUOT, else kWriteFailed) and removes
    // the temporary file.
    void Commit(bool replace, int mode = -1);

private:
    std::string final_;
    std::string temp_;
    int fd_ = -1;
    bool done_ = false;
    int signalSlot_ = -1; // the temporary file goes if a stop signal comes before Commit
};

// The process's umask, read without changing it (umask() would, for a moment, for all threads).
int CurrentUmask();

// kDiskFull for ENOSPC/EDQUOT, else kWriteFailed.
int WriteErrorCode(int err);

// True when `path` exists (lstat); sets isDir.
bool PathExists(const std::string &path, bool *isDir = nullptr);

// The folder part of a path ("." when none), and the last component.
std::string DirName(const std::string &path);
std::string BaseName(const std::string &path);

} // namespace kit
