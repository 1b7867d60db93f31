// Folder chains deeper than PATH_MAX, made and reached through folder handles.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace archtest {

// "aaa.../bbb.../..." of `levels` components of 200 bytes: 40 levels pass 8000 bytes.
inline std::string DeepName(int levels = 40) {
    std::string deep;
    for (int i = 0; i < levels; ++i)
        deep += (i ? "/" : "") + std::string(200, static_cast<char>('a' + i % 26));
    return deep;
}

// Opens (making what is missing) folder `rel` below `base`; the caller closes the handle.
inline int OpenDeep(const std::string &base, const std::string &rel) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    for (size_t i = 0, j; fd >= 0 && i < rel.size(); i = j + 1) {
        j = rel.find('/', i);
        if (j == std::string::npos)
            j = rel.size();
        std::string comp = rel.substr(i, j - i);
        mkdirat(fd, comp.c_str(), 0755);
        int next = openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        close(fd);
        fd = next;
    }
    return fd;
}

} // namespace archtest
