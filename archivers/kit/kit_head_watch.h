// Whether the folders above a file still lead to it, as the kernel tells (inotify), so that a
// check can trust the handle of the file it read without walking its path again. Each folder
// from the root down is watched for its entry on the way to the file (made, removed, renamed,
// its rights changed) and for being removed or moved itself; the file's own folder for the
// file's entry and for writes to it. The kernel queues the event before the change returns.
#pragma once
#include <string>
#include <unordered_map>

namespace kit {

class PathWatch {
public:
    PathWatch() = default;
    PathWatch(const PathWatch &) = delete;
    PathWatch &operator=(const PathWatch &) = delete;
    ~PathWatch();

    // Watches the folders of `path` (a full path in normal form). False when they cannot be
    // watched: a symbolic link among them, a relative path, no inotify, or too many folders
    // in turn (a drop from everywhere). `made`: the watches were made just now, so changes
    // before them were not seen.
    bool Watch(const std::string &path, bool *made);

    // Whether `path` lies in the watched folders and nothing was told of them or of its entry
    // since the last call. Reading the queue is its one system call, and none while the
    // kernel's signal for the queue has not come.
    bool Quiet(const std::string &path);

    // The watched folders' file system tells of every change (a local one): a quiet watch
    // then also means that the file's bytes and attributes are as they were, unless it has
    // other links, through which it may be written unseen.
    bool TellsEveryChange() const { return everyChange_; }

private:
    void Drop();

    int fd_ = -1;
    bool broken_ = true;
    bool signaled_ = false, everyChange_ = false;
    int rebuilds_ = 0;
    std::string folder_;                      // the file's folder, with a trailing '/'
    std::unordered_map<int, std::string> on_; // watch -> name of the entry on the way
    int own_ = -1;                            // the watch of the file's own folder
};

} // namespace kit
