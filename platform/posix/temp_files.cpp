/*
 * Chooses the folder for temporary files and forms or creates numbered names in a given folder.
 * Failure to produce a name is reported as 0, so 0 is never used as a file number.
 */
#include "posix_functions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik::posix {

namespace {
// Counts the terminating null, so the longest name accepted has 259 bytes.
constexpr size_t kMaxPath = 260;
}

uint32_t GetTempPathA(uint32_t nBufferLength, char *lpBuffer) {
    std::string dir = "/tmp";
    if (const char *env = getenv("TMPDIR"); env && *env) {
        struct stat st;
        if (stat(env, &st) == 0 && S_ISDIR(st.st_mode))
            dir = env;
    }
    if (dir.back() != '/')
        dir += '/';
    // The size returned here includes the null, the one on success does not: "/tmp/" needs a
    // buffer of 6 and then returns 5, while a buffer of 5 gets 6 and stays unwritten.
    if (dir.size() + 1 > nBufferLength || !lpBuffer)
        return static_cast<uint32_t>(dir.size() + 1);
    memcpy(lpBuffer, dir.c_str(), dir.size() + 1);
    return static_cast<uint32_t>(dir.size());
}

uint32_t GetTempFileNameA(const char *lpPathName, const char *lpPrefixString, uint32_t uUnique,
                          char *lpTempFileName) {
    if (!lpPathName || !lpTempFileName)
        return 0;
    std::string folder = lpPathName;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    // Windows uses at most three characters of the prefix.
    std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : "";
    auto nameFor = [&](uint32_t n) {
        char hex[8];
        snprintf(hex, sizeof hex, "%04X", n & 0xFFFFu);
        return folder + prefix + hex + ".tmp";
    };
    // The caller's number is used as it is, without touching the disk: prefix "abcd" and 0x1002A
    // give abc002A.tmp and return 0x2A.
    if (uUnique != 0) {
        std::string name = nameFor(uUnique);
        if (name.size() >= kMaxPath)
            return 0;
        memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique & 0xFFFFu;
    }
    uint32_t start = (static_cast<uint32_t>(getpid()) * 2654435761u ^
                      static_cast<uint32_t>(time(nullptr)) ^ static_cast<uint32_t>(clock())) &
                     0xFFFFu;
    for (uint32_t k = 0; k < 0xFFFFu; ++k) {
        // From start 0xFFFE the numbers run FFFF, 1, 2 and on, so the loop tries each one once.
        uint32_t n = (start + k) % 0xFFFFu + 1; // 1..FFFF: 0 means failure
        std::string name = nameFor(n);
        if (name.size() >= kMaxPath)
            return 0;
        // O_EXCL makes the test for an existing file and the creation one step, so two processes
        // cannot both get the same name.
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            memcpy(lpTempFileName, name.c_str(), name.size() + 1);
            return n;
        }
        // Only a taken name is worth another try; an error such as a missing folder ends the
        // search.
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

} // namespace brenvik::posix
