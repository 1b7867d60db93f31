// The real brenvik program with Unlha32.so in its library folder, in the
// console form: a drop becomes an LZH archive that lhasa and bsdtar read,
// and the archive dropped back is extracted beside itself.
#include "archiver_test_kit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace brenvik::lzh::testing {

using namespace archtest;
namespace {

// The program with Unlha32.so in its library folder; the exit status, its output in *output.
struct Install {
    ProgramInstall program{{"Unlha32.so"}};
    int Drop(const std::vector<std::string> &args, const std::string &choice,
             const std::string &cwd, std::string *output) const {
        RunResult r = program.Drop(args, choice, cwd);
        *output = r.out;
        return r.status;
    }
};

// A LArc archive (-lz5-, which libarchive does not read) dropped on the program is extracted
// by Unlha32, not offered to the format picker.
TEST(Program, DroppedLz5ArchiveIsExtracted) {
    Install in;
    TempDir w;
    const std::string text = "LArc's own method, " + MakeText(20000, 8);
    WriteFile(w / "src/old.txt", text);
    MakeDirs(w / "back");
    std::string out;
    ASSERT_EQ(RunTool("python3 " + Quote(OLD_LZH_PY) + " " + Quote(w / "back/larc.lzh") +
                          " lz5:0:old.txt:" + Quote(w / "src/old.txt"),
                      &out),
              0)
        << out;
    ASSERT_EQ(RunTool("lhasa -tq " + Quote(w / "back/larc.lzh"), &out), 0) << out;
    ASSERT_EQ(in.Drop({w / "back/larc.lzh"}, "", w / "back", &out), 0) << out;
    EXPECT_EQ(ReadFile(w / "back/old.txt"), text);
}

} // namespace
} // namespace brenvik::lzh::testing
