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

TEST(Program, DropBuildsAnLzhAndDroppingItBackExtractsIt) {
    Install in;
    TempDir w;
    MakeDirs(w / "my docs/sub");
    WriteFile(w / "a.txt", MakeText(40000, 1));
    WriteFile(w / "my docs/sub/.hidden", "hidden\n");
    WriteFile(w / "my docs/日本語.txt", MakeText(9000, 2));
    TempDir expect;
    fs::copy(w.path(), expect.path(), fs::copy_options::recursive);

    std::string out;
    ASSERT_EQ(in.Drop({w / "a.txt", w / "my docs"}, "lzh\n", w.path(), &out), 0) << out;
    const std::string archive = w / "a.lzh";
    EXPECT_EQ(RunTool("lha t " + Quote(archive), &out), 0) << out;
    TempDir x;
    ASSERT_EQ(RunTool("bsdtar -xf " + Quote(archive) + " -C " + Quote(x.path()), &out), 0) << out;
    EXPECT_EQ(CompareTrees(expect.path(), x.path()), "");

    // Dropped back in a folder of its own, it is extracted beside itself.
    TempDir back;
    fs::rename(archive, back / "a.lzh");
    ASSERT_EQ(in.Drop({back / "a.lzh"}, "", back.path(), &out), 0) << out;
    EXPECT_EQ(CompareTrees(expect.path(), back.path(), {"a.lzh"}), "");
}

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

TEST(Program, SelfExtractingLzhIsRefusedWithItsCodeAndTheArchiveStays) {
    Install in;
    TempDir w;
    WriteFile(w / "a.txt", "some text, some text, some text\n");
    std::string out;
    EXPECT_EQ(in.Drop({w / "a.txt"}, "EXE(LZH)\n", w.path(), &out), 1);
    EXPECT_NE(out.find("Error Code:0x102"), std::string::npos) << out;
    EXPECT_EQ(RunTool("lha t " + Quote(w / "a.lzh"), &out), 0) << out;
}

} // namespace
} // namespace brenvik::lzh::testing
