// The archive a creation or update writes: what stands at its path, and the lock an update
// holds on it.
#pragma once
#include <sys/stat.h>

#include <string>

#include "kit_atomic.h"
#include "kit_io.h"

namespace kit {

class ArchiveTarget {
public:
    enum class Mode { kCreateOnly, kCreateOrUpdate };

    // Looks at `path` (never through a symlink). Throws KitError:
    //   kTargetNotFound  the archive's folder does not exist;
    //   kArchiveExists   something that is not a regular file has the name (symlink, folder,
    //                    device, FIFO), or any file does and `mode` is kCreateOnly;
    //   kUpdateFailed    another update of the same archive still runs after the wait below.
    // A regular file there is opened and locked (flock, exclusive) until this object goes, so a
    // second update of it waits for the first to rename its new archive into place, then reads
    // that one. The wait is bounded (kLockWaitSeconds).
    ArchiveTarget(std::string path, Mode mode);

    static constexpr int kLockWaitSeconds = 120;

    const std::string &path() const { return path_; }
    bool exists() const { return old_.get() >= 0; }
    const struct stat &st() const { return st_; } // the old archive (exists() only)
    int fd() const { return old_.get(); }         // the old archive, open for reading

    // Renames the finished new archive into place: over the old one for an update (keeping its
    // mode), else without replacing anything (kArchiveExists when a file appeared meanwhile).
    void Commit(AtomicOutput &out) const;

private:
    std::string path_;
    UniqueFd old_;
    struct stat st_ {};
};

} // namespace kit
