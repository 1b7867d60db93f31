// Atomic creation of an output file: written to a temporary file in the target folder,
// flushed, and renamed into place only on Commit. Without Commit the temporary file is removed.
#pragma once
#include <optional>
#include <string>

namespace kit {

class AtomicOutput {
public:
    // Creates "<folder>/.<name>.XXXXXX" (mkostemp: mode 0600 while written). Throws KitError:
    // kTargetNotFound when the folder does not exist, kWriteFailed when it cannot be written.
    explicit AtomicOutput(const std::string &finalPath);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    int fd() const { return fd_; }
    const std::string &tempPath() const { return temp_; }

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

// The folder part of a path ("." when none), and the last component.
std::string DirName(const std::string &path);
std::string BaseName(const std::string &path);
// `path` without the '/' it ends in ("dir/" -> "dir", "/" -> "").
std::string StripTrailingSlashes(std::string path);

// The components of a relative path joined by single '/', "." and empty ones dropped
// ("./a//b/." -> "a/b"); nullopt when one is "..". The rule of both list entries and member
// names.
std::optional<std::string> JoinComponents(const std::string &path);

} // namespace kit
