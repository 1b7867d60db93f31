// Atomic creation of an output file: written to an unnamed file in the target folder, flushed,
// and given its name only on Commit, so that nothing of it is left however the process ends.
// Without Commit it is gone.
#pragma once
#include <optional>
#include <string>

namespace kit {

class AtomicOutput {
public:
    // Opens an unnamed file (O_TMPFILE, mode 0600 while written) in the folder of `finalPath`;
    // where the file system has none, a hidden "<folder>/.<name>.XXXXXX" (mkostemp), removed
    // on failure and on a stop signal. Throws KitError: kTargetNotFound when the folder does
    // not exist, kWriteFailed (kDiskFull) when it cannot be written.
    explicit AtomicOutput(const std::string &finalPath);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    int fd() const { return fd_; }

    // fsync, give the file `mode` (creation: 0666 & ~umask; update: the old archive's mode),
    // then put it in place. replace=false refuses an existing final file (KitError
    // kArchiveExists) without touching it: the unnamed file is linked under the final name,
    // which never replaces one. replace=true replaces it atomically: linked under a hidden
    // name and renamed over it at once. Any failure throws KitError (kDiskFull for
    // ENOSPC/EDQUOT, else kWriteFailed) and leaves no file of ours.
    void Commit(bool replace, int mode = -1);

private:
    void Publish(const std::string &from, bool replace);

    std::string final_;
    std::string temp_; // the hidden name: only where the file system has no unnamed files
    int fd_ = -1;
    bool done_ = false;
    int signalSlot_ = -1; // the hidden file goes if a stop signal comes before Commit
};

// An unnamed file (O_TMPFILE) in folder `dir` (relative to `dirfd`), open for reading and
// writing, mode 0600: the kernel frees it however the process ends, until LinkUnnamed names it.
// -1 (errno set) where there is none to be had: a file system or kernel without O_TMPFILE, or
// no /proc to link it through; the caller then falls back on a named file.
int OpenUnnamed(int dirfd, const char *dir);
// Gives the unnamed file `fd` the name `name` (relative to `dirfd`). Like every link it never
// replaces a name: EEXIST. 0 or errno.
int LinkUnnamed(int fd, int dirfd, const char *name);
// A scratch file in folder `dir` that no name ever reaches: unnamed, or where the file system
// has no unnamed files, made under a hidden name and unlinked at once. Open for reading and
// writing; -1 with errno on failure.
int OpenScratch(const std::string &dir);
// false makes OpenUnnamed fail as on a file system without O_TMPFILE (for tests of the
// fallback); true by default.
void UseUnnamedFiles(bool use);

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
