// From the entries of a list to the files a cabinet will hold.
#include "cabinet.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brenvik::cab {

namespace {

// An empty `a` adds no slash, so relative paths built up from "" stay relative.
std::string Join(const std::string &a, const std::string &b) {
    if (a.empty())
        return b;
    if (a.back() == '/')
        return a + b;
    return a + "/" + b;
}

// A member name may not hold a backslash (it would become a folder inside the cabinet) and
// must be UTF-8, the only charset libgcab writes.
bool CheckComponent(const std::string &path, const std::string &component,
                    std::vector<std::string> &problems) {
    if (component.find('\\') != std::string::npos) {
        problems.push_back(path + ": a backslash in a name cannot be stored in a cabinet");
        return false;
    }
    if (!IsValidUtf8(component)) {
        problems.push_back(path + ": the name is not valid UTF-8");
        return false;
    }
    return true;
}

// Opens the file only to learn now whether it can be read; the descriptor is closed again and the
// member keeps just the path. `st` comes from the caller's lstat, and O_NOFOLLOW makes the open
// fail if a symlink has taken the file's place since then.
void AddFile(const std::string &disk, const std::string &relative, const struct stat &st,
             std::vector<Member> &out, std::vector<std::string> &problems) {
    int fd = open(disk.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        problems.push_back(disk + ": cannot be read: " + std::strerror(errno));
        return;
    }
    close(fd);
    Member m;
    m.name = ToCabName(relative);
    m.disk_path = disk;
    // Both flags look at the owner's bits alone: mode 0444 gives read_only without executable,
    // mode 0755 gives executable without read_only.
    m.read_only = (st.st_mode & S_IWUSR) == 0;
    m.executable = (st.st_mode & S_IXUSR) != 0;
    out.push_back(std::move(m));
}

// Adds the files of one folder, depth first. A problem with one entry is noted and its siblings
// are still visited, so a single run reports them together.
void Walk(const std::string &disk, const std::string &relative, bool recurse,
          std::vector<Member> &out, std::vector<std::string> &problems) {
    DIR *dir = opendir(disk.c_str());
    if (!dir) {
        problems.push_back(disk + ": cannot be read: " + std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(std::move(n));
    }
    // The names are copied and the folder closed before any recursion, so deep trees do not hold
    // one open descriptor per level. Sorting makes the member order independent of what readdir
    // returns.
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        std::string child_disk = Join(disk, n);
        std::string child_rel = Join(relative, n);
        if (!CheckComponent(child_disk, n, problems))
            continue;
        struct stat st;
        if (lstat(child_disk.c_str(), &st) != 0) {
            problems.push_back(child_disk + ": " + std::strerror(errno));
        } else if (S_ISREG(st.st_mode)) {
            AddFile(child_disk, child_rel, st, out, problems);
        } else if (S_ISDIR(st.st_mode)) {
            // Without `recurse` a subfolder is passed over and is no problem. Folders themselves
            // are never members, so an empty one leaves no trace in `out`.
            if (recurse)
                Walk(child_disk, child_rel, recurse, out, problems);
        } else {
            problems.push_back(child_disk + ": not a regular file (" +
                               (S_ISLNK(st.st_mode) ? "a symlink" : "a special file") +
                               "), a cabinet cannot hold it");
        }
    }
}

} // namespace

// Resolves one list entry against the base folder and appends what it finds to `out`; whatever
// cannot be stored becomes a line in `problems`, and nothing is thrown here for it. The path is
// rebuilt from its checked steps, so "./a//b/" is looked up and stored as "a/b".
void CollectMembers(const std::string &base_dir, const std::string &relative, bool recurse,
                    std::vector<Member> &out, std::vector<std::string> &problems) {
    // Clean the relative path: no absolute path, no "..", no empty or "." steps.
    if (relative.empty() || relative.front() == '/') {
        problems.push_back("'" + relative + "': not a path inside the base folder");
        return;
    }
    std::string clean;
    size_t pos = 0;
    // With no slash left, `slash` is the length and `pos` becomes one more than it, which ends the
    // loop. A trailing slash gives one last empty part, which is skipped.
    while (pos <= relative.size()) {
        size_t slash = relative.find('/', pos);
        if (slash == std::string::npos)
            slash = relative.size();
        std::string part = relative.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".")
            continue;
        // CheckComponent has already noted its own problem when it fails, so only ".." needs a
        // message here.
        if (part == ".." || !CheckComponent(relative, part, problems)) {
            if (part == "..")
                problems.push_back("'" + relative + "': '..' leads out of the base folder");
            return;
        }
        clean = Join(clean, part);
    }
    // Entries such as "." or "./" have no step left, so the base folder itself cannot be named as
    // a whole.
    if (clean.empty()) {
        problems.push_back("'" + relative + "': not a path inside the base folder");
        return;
    }
    std::string disk = Join(base_dir, clean);
    struct stat st;
    // lstat does not follow a symlink in the last step, so such an entry ends in the final branch
    // and is refused like a device or a FIFO.
    if (lstat(disk.c_str(), &st) != 0) {
        problems.push_back(disk + ": " + std::strerror(errno));
    } else if (S_ISREG(st.st_mode)) {
        AddFile(disk, clean, st, out, problems);
    } else if (S_ISDIR(st.st_mode)) {
        Walk(disk, clean, recurse, out, problems);
    } else {
        problems.push_back(disk + ": not a regular file or folder, a cabinet cannot hold it");
    }
}

} // namespace brenvik::cab
