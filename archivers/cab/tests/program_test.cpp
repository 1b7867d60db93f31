// The real brenvik program with cab32.so in its library folder, in the console form: a drop
// becomes a cabinet that cabextract reads, and the cabinet dropped back is extracted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_util.h"

using namespace cabtest;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

namespace {

struct Install {
    TempDir root;
    Install() {
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib/brenvik");
        fs::create_directories(root / "tmp");
        fs::copy_file(BRENVIK_PROGRAM, root / "bin/brenvik");
        fs::copy_file(CAB32_SO, root / "lib/brenvik/cab32.so");
    }
    // Runs the program on `args` with `choice` on standard input, from `cwd`.
    RunResult Drop(const std::vector<std::string> &args, const std::string &choice,
                   const std::string &cwd) {
        WriteFile(root / "stdin", choice);
        std::vector<std::string> argv = {"sh", "-c",
                                         "exec env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR=\"$0\" "
                                         "\"$@\" < \"$0/../stdin\"",
                                         root / "tmp", root / "bin/brenvik"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv, cwd);
    }
};

TEST(Cab32Program, DropBuildsACabinetAndDroppingItBackExtractsIt) {
    Install in;
    TempDir w;
    WriteFile(w / "a.txt", "first item");
    WriteFile(w / "my docs/sub/.hidden", "hidden");
    WriteFile(w / "my docs/日本語.txt", "japanese");
    auto r = in.Drop({w / "a.txt", w / "my docs"}, "cab\n", w.path());
    ASSERT_EQ(r.status, 0) << r.output;
    std::string cab = w / "a.cab";
    ASSERT_EQ(cabtest::Run({"cabextract", "-q", "-t", cab}).status, 0);
    TempDir x;
    ASSERT_EQ(cabtest::Run({"cabextract", "-q", "-d", x.path(), cab}).status, 0);
    Tree want = {{"a.txt", "first item"},
                 {"my docs/sub/.hidden", "hidden"},
                 {"my docs/日本語.txt", "japanese"}};
    EXPECT_EQ(TreeContents(x.path()), want);

    // Dropped back in a folder of its own, it is extracted beside itself.
    TempDir back;
    fs::rename(cab, back / "a.cab");
    r = in.Drop({back / "a.cab"}, "", back.path());
    ASSERT_EQ(r.status, 0) << r.output;
    want["a.cab"] = ReadFile(back / "a.cab");
    EXPECT_EQ(TreeContents(back.path()), want);
}

TEST(Cab32Program, SelfExtractingCabIsRefusedWithItsCodeAndTheCabinetStays) {
    Install in;
    TempDir w;
    WriteFile(w / "a.txt", "a");
    auto r = in.Drop({w / "a.txt"}, "EXE(CAB)\n", w.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Error Code:0x102"), std::string::npos) << r.output;
    EXPECT_EQ(cabtest::Run({"cabextract", "-q", "-t", w / "a.cab"}).status, 0);
}

} // namespace
