// From the items of a selection to the files a cabinet will hold.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cab_cabinet.h"

namespace brenvik::cab {

std::vector<Member> MembersFrom(const std::vector<kit::PackItem> &items,
                                std::vector<std::string> &problems) {
    std::vector<Member> out;
    for (const auto &item : items) {
        const mode_t mode = item.st.st_mode;
        if (S_ISDIR(mode))
            continue; // a cabinet stores no folders of its own
        if (!S_ISREG(mode)) {
            problems.push_back(item.path + ": " + (S_ISLNK(mode) ? "a symlink" : "a special file") +
                               ", which a cabinet cannot hold");
            continue;
        }
        // A backslash would become a folder inside the cabinet; names are stored as UTF-8.
        if (item.name.find('\\') != std::string::npos) {
            problems.push_back(item.path + ": a backslash in a name cannot be stored in a cabinet");
            continue;
        }
        if (!kit::IsValidUtf8(item.name)) {
            problems.push_back(item.path + ": the name is not valid UTF-8");
            continue;
        }
        int fd = open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            problems.push_back(item.path + ": cannot be read: " + std::strerror(errno));
            continue;
        }
        close(fd);
        Member m;
        m.name = ToCabName(item.name);
        m.disk_path = item.path;
        m.mtime = item.st.st_mtime;
        m.read_only = (mode & S_IWUSR) == 0;
        m.executable = (mode & S_IXUSR) != 0;
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace brenvik::cab
