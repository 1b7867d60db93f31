#include "posix_functions.h"

#include <cstring>
#include <ctime>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_map>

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

std::string Lower(const char *s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A folder's entries by their lower-case names. Every search still looks at the
// folder afresh: a listing is reused only while the folder's modification time
// is unchanged, and only once that time lay well before the listing was read, so
// that a change in the same clock tick cannot hide behind it. Without this, a
// drop of many items would read a large program folder such as /usr/bin nine
// times per item.
struct Listing {
    timespec mtime{};
    dev_t dev = 0;
    ino_t ino = 0;
    bool trusted = false;
    std::unordered_map<std::string, std::string> names;
};

const Listing *ListFolder(const std::string &dir) {
    static std::unordered_map<std::string, Listing> cache;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    Listing &listing = cache[dir];
    if (listing.trusted && listing.dev == st.st_dev && listing.ino == st.st_ino &&
        listing.mtime.tv_sec == st.st_mtim.tv_sec && listing.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return &listing;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return nullptr;
    listing.names.clear();
    while (dirent *e = readdir(d))
        listing.names.emplace(Lower(e->d_name), e->d_name);
    closedir(d);
    listing.mtime = st.st_mtim;
    listing.dev = st.st_dev;
    listing.ino = st.st_ino;
    listing.trusted = time(nullptr) - st.st_mtim.tv_sec >= 2;
    return &listing;
}

// The entry of `dir` named `name` without regard to ASCII case, or "".
std::string FindInFolder(const std::string &dir, const std::string &name) {
    std::string exact = dir + "/" + name;
    if (IsRegularFile(exact))
        return exact;
    const Listing *listing = ListFolder(dir);
    if (!listing)
        return {};
    auto it = listing->names.find(Lower(name.c_str()));
    if (it == listing->names.end() || !IsRegularFile(dir + "/" + it->second))
        return {};
    return dir + "/" + it->second;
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
