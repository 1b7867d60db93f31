#include "posix_functions.h"

#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace brenvik::posix {

namespace {

bool IsRegularFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWithNoCase(const std::string &s, const char *tail) {
    size_t n = strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// The entry of `dir` named `name` without regard to ASCII case, or "".
std::string FindInFolder(const std::string &dir, const std::string &name) {
    std::string exact = dir + "/" + name;
    if (IsRegularFile(exact))
        return exact;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return {};
    std::string found;
    while (dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0 && IsRegularFile(dir + "/" + e->d_name)) {
            found = dir + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

} // namespace

std::string FindLibraryFile(const std::string &exeDir, const std::string &fileName) {
    if (fileName.empty() || fileName.find('/') != std::string::npos)
        return {};
    // Windows names the libraries X.DLL; ours are the shared objects X.so.
    std::string name = fileName;
    if (EndsWithNoCase(name, ".DLL"))
        name = name.substr(0, name.size() - 4) + ".so";
    for (const std::string &dir : {exeDir, exeDir + "/../lib/brenvik"}) {
        std::string found = FindInFolder(dir, name);
        if (!found.empty())
            return found;
    }
    return {};
}

uint32_t SearchPathA(const std::string &exeDir, const char *lpPath, const char *lpFileName,
                     const char *lpExtension, uint32_t nBufferLength, char *lpBuffer,
                     char **lpFilePart) {
    if (!lpFileName)
        return 0;
    std::string name = lpFileName;
    if (lpExtension && !strchr(lpFileName, '.'))
        name += lpExtension;
    std::string found;
    if (lpPath) {
        std::string list = lpPath;
        size_t start = 0;
        while (found.empty() && start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string dir = list.substr(start, end - start);
            if (!dir.empty())
                found = FindInFolder(dir, name);
            start = end + 1;
        }
    } else {
        found = FindLibraryFile(exeDir, name);
    }
    if (found.empty())
        return 0;
    if (found.size() + 1 > nBufferLength || !lpBuffer)
        return static_cast<uint32_t>(found.size() + 1);
    memcpy(lpBuffer, found.c_str(), found.size() + 1);
    if (lpFilePart)
        *lpFilePart = lpBuffer + found.rfind('/') + 1;
    return static_cast<uint32_t>(found.size());
}

} // namespace brenvik::posix
