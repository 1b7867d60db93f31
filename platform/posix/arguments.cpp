#include "posix_functions.h"

#include <filesystem>

namespace brenvik::posix {

namespace {

// A drop names every item by its full path, without a trailing separator; a path
// typed in a terminal is made so, against the current folder, as written.
std::string DropPath(const char *arg) {
    std::string path = arg;
    if (path.empty())
        return path;
    if (path[0] != '/') {
        std::error_code ec;
        std::filesystem::path here = std::filesystem::current_path(ec);
        if (ec)
            return path;
        path = here.string() + "/" + path;
    }
    path = std::filesystem::path(path).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::wstring JoinArguments(int argc, char **argv) {
    std::wstring text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += L' ';
        text += L'"';
        text += FromAnsi(DropPath(argv[i]));
        text += L'"';
    }
    return text;
}

} // namespace brenvik::posix
