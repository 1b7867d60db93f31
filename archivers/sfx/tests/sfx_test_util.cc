/*
 * Joins one shell command in which folder and program are quoted but `args` goes in raw, so
 * callers quote it themselves.
 */
#include "sfx_test_util.h"

namespace brenvik::sfx::testing {

using archtest::Quote;
using archtest::RunTool;

int RunClean(const std::string &program, const std::string &args, const std::string &cwd,
             std::string *output) {
    return RunTool("cd " + Quote(cwd) + " && env -i " + Quote(program) + " " + args + " 2>&1",
                   output);
}

} // namespace brenvik::sfx::testing
