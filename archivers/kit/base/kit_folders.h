// Folders below an extraction's base folder, reached through folder handles only: each
// component is opened from its parent's handle with O_NOFOLLOW | O_DIRECTORY, so no link on
// the way is ever followed, no absolute path is ever built, and depth beyond PATH_MAX works.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// The non-empty components of a '/'-separated path ("a//b/" -> "a", "b"), as views of it.
std::vector<std::string_view> SplitPath(std::string_view path);

class FolderTree {
public:
    // Takes ownership of `baseFd`, a handle of the base folder.
    explicit FolderTree(int baseFd) : base_(baseFd) {}
    ~FolderTree();
    FolderTree(const FolderTree &) = delete;
    FolderTree &operator=(const FolderTree &) = delete;

    int base() const { return base_; }

    // Handle of folder `dir` ("a/b", "" = the base), owned by the tree and valid until the next
    // call. With `create`, missing folders are made (0777 under the umask) and their names are
    // appended to `made`. -1 with errno on failure: ELOOP or ENOTDIR when a component is a link
    // or not a folder, ENOENT when missing and not `create`.
    int Folder(std::string_view dir, bool create = false, std::vector<std::string> *made = nullptr);

    // A handle of its own for folder `dir` (the caller closes it); with `toChange` one through
    // which its mode and times can be set, else one for *at calls only (which needs no read
    // permission). -1 with errno on failure.
    int OpenOwned(std::string_view dir, bool toChange);

private:
    struct Level {
        std::string name;
        int fd = -1; // -1: closed to keep the number of open handles bounded
    };
    int Reopen(size_t level);
    void Bound();

    int base_;
    std::vector<Level> path_; // the folder last asked for, one level per component
};

} // namespace kit
