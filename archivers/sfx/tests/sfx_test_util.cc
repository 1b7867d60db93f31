#include "sfx_test_util.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace brenvik::sfx::testing {

using archtest::Quote;
using archtest::RunTool;

Install::Install() {
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib/brenvik");
    fs::create_directories(root / "tmp");
    fs::copy_file(BRENVIK_PROGRAM, root / "bin/brenvik");
    for (const auto &e : fs::directory_iterator(BRENVIK_LIBDIR))
        if (e.is_regular_file())
            fs::copy_file(e.path(), root / ("lib/brenvik/" + e.path().filename().string()));
}

int Install::Drop(const std::vector<std::string> &args, const std::string &choice,
                  const std::string &cwd, std::string *output) {
    archtest::WriteFile(root / "stdin", choice);
    std::string command = "cd " + Quote(cwd) +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR=" + Quote(root / "tmp") +
                          " " + Quote(root / "bin/brenvik");
    for (const std::string &a : args)
        command += " " + Quote(a);
    return RunTool(command + " < " + Quote(root / "stdin"), output);
}

int RunClean(const std::string &program, const std::string &args, const std::string &cwd,
             std::string *output) {
    return RunTool("cd " + Quote(cwd) + " && env -i " + Quote(program) + " " + args + " 2>&1",
                   output);
}

std::vector<std::string> ListTree(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace brenvik::sfx::testing
