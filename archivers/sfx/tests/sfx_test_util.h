// An install tree of the real program with every library and the stub, and runs of what it
// makes in a clean environment.
#pragma once
#include <string>
#include <vector>

#include "archiver_test_kit.h"

namespace brenvik::sfx::testing {

using archtest::ListTree;
using archtest::TempDir;

// The test kit's install with everything built beside the program.
struct Install : archtest::ProgramInstall {
    Install() : ProgramInstall(archtest::AllLibraries()) {}
    // The program with `args` dropped and `choice` on its input, run in `cwd`; its exit status,
    // its output and error in *output.
    int Drop(const std::vector<std::string> &args, const std::string &choice,
             const std::string &cwd, std::string *output) const {
        archtest::RunResult r = ProgramInstall::Drop(args, choice, cwd);
        *output = std::move(r.out);
        return r.status;
    }
};

// Runs `program args` in `cwd` with an empty environment; output and error in *output.
int RunClean(const std::string &program, const std::string &args, const std::string &cwd,
             std::string *output);

} // namespace brenvik::sfx::testing
