/*
 * Walks from a base folder handle down to a requested folder, one path component at a time, and
 * remembers that path so that the next request can start from the part both share. Folder drops
 * the levels that differ, then opens or creates the rest; Bound and Reopen close shallow handles
 * on long paths and bring them back when needed. OpenOwned goes through Folder for the parent, so
 * it moves the remembered path too, and may close a handle that an earlier Folder call returned.
 */
#include "kit_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kit {

namespace {

// Handles kept open along the current folder's path: members of one folder follow each other
// in archives, so the deepest levels are what the next member needs; a shallower level is
// opened again from the nearest open one above it when asked for.
constexpr size_t kOpenLevels = 48;

// With O_PATH, O_NOFOLLOW alone would yield a handle of the link itself; O_DIRECTORY is what makes
// opening a link fail.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        if (j > i)
            out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

FolderTree::~FolderTree() {
    for (Level &l : path_)
        if (l.fd >= 0)
            close(l.fd);
    if (base_ >= 0)
        close(base_);
}

// Opens path_[level] again, and the closed levels between it and the nearest open ancestor. From
// the base to level 60, step 48 closes level 0 and step 60 closes level 12, which leaves 13 to 60
// open.
int FolderTree::Reopen(size_t level) {
    size_t from = level;
    while (from > 0 && path_[from - 1].fd < 0)
        --from;
    for (size_t i = from; i <= level; ++i) {
        int parent = i == 0 ? base_ : path_[i - 1].fd;
        path_[i].fd = openat(parent, path_[i].name.c_str(), kWalkFlags);
        if (path_[i].fd < 0)
            return -1;
        // A long way down keeps no more handles open than the bound either.
        if (i >= from + kOpenLevels) {
            close(path_[i - kOpenLevels].fd);
            path_[i - kOpenLevels].fd = -1;
        }
    }
    return path_[level].fd;
}

// Closes all but the deepest kOpenLevels handles but keeps the names, so prefix matching still
// works: with 50 levels, 0 and 1 are closed.
void FolderTree::Bound() {
    if (path_.size() <= kOpenLevels)
        return;
    for (size_t i = 0; i + kOpenLevels < path_.size(); ++i)
        if (path_[i].fd >= 0) {
            close(path_[i].fd);
            path_[i].fd = -1;
        }
}

int FolderTree::Folder(std::string_view dir, bool create, std::vector<std::string> *made) {
    std::vector<std::string_view> comps = SplitPath(dir);
    size_t common = 0;
    while (common < comps.size() && common < path_.size() && path_[common].name == comps[common])
        ++common;
    while (path_.size() > common) {
        if (path_.back().fd >= 0)
            close(path_.back().fd);
        path_.pop_back();
    }
    if (comps.empty())
        return base_;
    // The walk below needs just the last shared level open, as the parent of the first new one.
    if (common > 0 && path_[common - 1].fd < 0 && Reopen(common - 1) < 0) {
        int err = errno;
        // Forgets the whole path, so that the next call walks from the base and can create what
        // has vanished, which Reopen does not do. The closes may change errno, hence the saved
        // copy.
        Folder("");
        errno = err;
        return -1;
    }
    for (size_t i = common; i < comps.size(); ++i) {
        int parent = i == 0 ? base_ : path_[i - 1].fd;
        std::string name(comps[i]);
        int fd = openat(parent, name.c_str(), kWalkFlags);
        if (fd < 0 && errno == ENOENT && create) {
            if (mkdirat(parent, name.c_str(), 0777) == 0) {
                if (made != nullptr) {
                    std::string full;
                    for (size_t k = 0; k <= i; ++k)
                        (full += comps[k]) += '/';
                    full.pop_back();
                    // Records the path from the base without a trailing slash, parents before
                    // children: "a", then "a/b".
                    made->push_back(std::move(full));
                }
            } else if (errno != EEXIST) {
                return -1;
            }
            // Also reached when someone else made the name first (EEXIST); the same flags apply,
            // so a link or plain file there still fails.
            fd = openat(parent, name.c_str(), kWalkFlags);
        }
        if (fd < 0)
            return -1;
        path_.push_back({std::move(name), fd});
        Bound();
    }
    return path_.back().fd;
}

int FolderTree::OpenOwned(std::string_view dir, bool toChange) {
    // An O_PATH handle cannot be used to change mode or times, so that case needs a real read-only
    // open.
    int flags = toChange ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC : kWalkFlags;
    std::vector<std::string_view> comps = SplitPath(dir);
    if (comps.empty())
        return openat(base_, ".", flags);
    std::string_view parentDir =
        dir.substr(0, dir.rfind('/') == std::string_view::npos ? 0 : dir.rfind('/'));
    int parent = Folder(parentDir);
    if (parent < 0)
        return -1;
    return openat(parent, std::string(comps.back()).c_str(), flags);
}

} // namespace kit
