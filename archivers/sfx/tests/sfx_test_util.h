// An install tree of the real program with every library and the stub, and runs of what it
// makes in a clean environment.
#pragma once
#include <string>
#include <vector>

#include "archiver_test_kit.h"

namespace brenvik::sfx::testing {

using archtest::TempDir;

struct Install {
    TempDir root;
    Install();
    // The program with `args` dropped and `choice` on its input, run in `cwd`.
    int Drop(const std::vector<std::string> &args, const std::string &choice,
             const std::string &cwd, std::string *output);
};

// Runs `program args` in `cwd` with an empty environment; output and error in *output.
int RunClean(const std::string &program, const std::string &args, const std::string &cwd,
             std::string *output);

// Every entry below `dir`, relative, sorted.
std::vector<std::string> ListTree(const std::string &dir);

} // namespace brenvik::sfx::testing
