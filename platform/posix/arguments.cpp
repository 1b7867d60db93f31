#include "posix_functions.h"

#include <filesystem>
#include <string_view>

namespace brenvik::posix {

namespace {

// A full path with no empty, "." or ".." component is already in normal form: the common case
// of a drop, which then makes no path object per item.
bool IsNormal(const std::string &path) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/')
            continue;
        size_t next = path.find('/', i + 1);
        std::string_view part(path.data() + i + 1,
                              (next == std::string::npos ? path.size() : next) - i - 1);
        if ((part.empty() && next != std::string::npos) || part == "." || part == "..")
            return false;
    }
    return true;
}

// A drop names every item by its full path, without a trailing separator; a path
// typed in a terminal is made so, against the current folder, as written. `here` is that
// folder, asked of the system once for all the arguments (empty: not yet asked).
std::string DropPath(const char *arg, std::string &here) {
    std::string path = arg;
    if (path.empty())
        return path;
    if (path[0] != '/') {
        if (here.empty()) {
            std::error_code ec;
            here = std::filesystem::current_path(ec).string();
            if (ec)
                here.clear();
        }
        if (here.empty())
            return path;
        path = here + "/" + path;
    }
    if (!IsNormal(path))
        path = std::filesystem::path(path).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::vector<std::string> DropPaths(int argc, char **argv) {
    std::vector<std::string> paths;
    std::string here;
    for (int i = 1; i < argc; ++i)
        paths.push_back(DropPath(argv[i], here));
    return paths;
}

std::wstring JoinArguments(int argc, char **argv) {
    std::wstring text;
    for (const std::string &path : DropPaths(argc, argv)) {
        if (!text.empty())
            text += L' ';
        text += L'"';
        text += FromAnsi(path);
        text += L'"';
    }
    return text;
}

} // namespace brenvik::posix
