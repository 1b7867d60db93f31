#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "archiver_test_kit.h"

namespace archtest {

Library::Library(const std::string &file) {
    // With a display the libraries show windows, and a failure's waits for OK: tests that want
    // them start a display of their own.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const std::string path = file.find('/') == std::string::npos ? LibDir() + "/" + file : file;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

Library::~Library() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

void *Library::Find(const char *name) const {
    return dlsym(handle_, name);
}

void *Library::Required(const char *name) const {
    void *p = Find(name);
    if (p == nullptr)
        throw std::runtime_error(std::string("missing symbol ") + name);
    return p;
}

int32_t Library::Call(const char *entry, const std::string &cmdline) const {
    char out[1] = {0};
    return Symbol<Main>(entry)(0, cmdline.c_str(), out, 0);
}

CallResult Library::CallCapturing(const char *entry, const std::string &cmdline) const {
    // Standard error goes to a file for the length of the call.
    TempDir tmp("stderr");
    const std::string path = tmp / "stderr";
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
    CallResult r;
    r.code = Call(entry, cmdline);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    r.err = ReadFile(path);
    return r;
}

int32_t Library::CheckArchive(const char *entry, const std::string &file, int32_t mode) const {
    return Symbol<Check>(entry)(file.c_str(), mode);
}

} // namespace archtest
