/*
 * Loads cab32.so once and gives the tests typed functions over its two entry points, plus helpers
 * that compose a path or a list file for its command lines. Cab also catches what the library
 * prints by pointing descriptor 2 at a temporary file, which affects the whole process while the
 * call runs; CabRaw leaves that descriptor alone.
 */
#include "library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "test_util.h"

namespace cabtest {

namespace {

using CabFn = int32_t (*)(int32_t, const char *, char *, uint32_t);
using CheckFn = int32_t (*)(const char *, int32_t);

struct Lib {
    CabFn cab = nullptr;
    CheckFn check = nullptr;
    Lib() {
        void *h = dlopen(CAB32_SO, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        cab = reinterpret_cast<CabFn>(dlsym(h, "Cab"));
        check = reinterpret_cast<CheckFn>(dlsym(h, "CabCheckArchive"));
        if (!cab || !check)
            throw std::runtime_error("cab32.so lacks its entry points");
    }
};

Lib &L() {
    // Built on the first call; if the constructor throws, the next call tries again. The handle is
    // not closed, so both pointers stay valid.
    static Lib lib;
    return lib;
}

} // namespace

CallResult Cab(const std::string &cmdline) {
    // Standard error goes to a file for the length of the call.
    TempDir tmp;
    std::string path = tmp / "stderr";
    // Buffered text must go out before each switch of descriptor 2, or it would land on the wrong
    // side.
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    char output[1] = {0};
    CallResult r;
    r.code = L().cab(0, cmdline.c_str(), output, 0);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    r.err = ReadFile(path);
    return r;
}

int32_t CabRaw(const char *cmdline) {
    char output[1] = {0};
    return L().cab(0, cmdline, output, 0);
}

int32_t CabCheckArchive(const std::string &file, int32_t mode) {
    return L().check(file.c_str(), mode);
}

std::string Q(const std::string &path) {
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

std::string WriteListFile(const std::string &path, const std::vector<std::string> &entries) {
    std::string text;
    for (const auto &e : entries)
        text += e + "\r\n";
    WriteFile(path, text + "\r\n");
    return path;
}

} // namespace cabtest
