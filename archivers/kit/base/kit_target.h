// The archive a creation or update writes: what stands at its path, and the locks that order
// two jobs writing the same archive.
#pragma once
#include <sys/stat.h>

#include <chrono>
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
    //   kUpdateFailed    another update or creation of the same archive still runs after the
    //                    wait below.
    // A regular file there is opened and locked (flock, exclusive) until this object goes, so a
    // second update of it waits for the first to rename its new archive into place, then reads
    // that one. A new archive is locked by its name in its folder until this object goes (a
    // socket name, see kit_target.cc: no file is made for it, a killed job frees it), so a
    // second creation of it waits for the first to finish and then, the archive being there,
    // updates it; with kCreateOnly it is refused at once with kArchiveExists. Each wait is
    // bounded (kLockWaitSeconds) and ends with a Cancel.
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
    // Takes the creation lock of a new archive at path_, waiting for another job that holds
    // it; false where no such lock can be had.
    bool TakeCreationLock(const struct stat &folder, Mode mode,
                          std::chrono::steady_clock::time_point deadline);

    std::string path_;
    UniqueFd creating_; // the creation lock of a new archive
    UniqueFd old_;
    struct stat st_ {};
};

} // namespace kit
