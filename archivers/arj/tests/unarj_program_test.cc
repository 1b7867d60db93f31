// The real brenvik program with Unarj32j.so in its library folder: a dropped ARJ archive of
// every method (and a multi-volume set) is extracted beside itself exactly as `arj x` does, and a
// failure shows its code.
#include "arj_test_util.h"

namespace arjtest {
namespace {

namespace fs = std::filesystem;

// The program with Unarj32j.so in its library folder (a blank in its path), dropped one item on
// with nothing on its input.
struct Install {
    archtest::ProgramInstall program{{"Unarj32j.so"}, "tmp", "unarj program"};
    archtest::RunResult Drop(const std::string &item, const std::string &cwd) const {
        return program.Drop({item}, "", cwd);
    }
};

// Maps each relative path to a text that can be compared. A file gives its mode in decimal, its
// mtime in whole seconds and its bytes, so mode 0644 starts the text with "420 "; a folder gives
// just "folder", which leaves its mode and time out of the comparison.
std::map<std::string, std::string> Contents(const std::string &root) {
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // The archive and its volumes lie in the drop folder but not in the reference folder, so
        // counting them would make the two maps differ.
        if (rel.find(".arj") != std::string::npos || rel.find(".a0") != std::string::npos)
            continue;
        struct stat st;
        lstat(e.path().c_str(), &st);
        out[rel] = S_ISDIR(st.st_mode)
                       ? std::string("folder")
                       : std::to_string(st.st_mode & 0777) + " " + std::to_string(st.st_mtime) +
                             " " + ReadFile(e.path().string());
    }
    return out;
}

TEST(UnarjProgram, DroppedArchivesOfEveryMethodAreExtractedAsArjDoes) {
    Install in;
    TempDir w("unarj drop");
    WriteFile(w / "in/text.txt", MakeText(150000, 81));
    WriteFile(w / "in/rand.bin", MakeRandom(40000, 82));
    WriteFile(w / "in/日本語/名前.txt", MakeText(2000, 83));
    WriteFile(w / "in/empty", "");
    fs::create_directories(w / "in/empty folder");
    const std::vector<std::string> variants = {"-m0", "-m1", "-m2", "-m3", "-m4", "-m1 -v40k"};
    for (const std::string &v : variants) {
        SCOPED_TRACE(v);
        const std::string dir = w / ("drop " + v);
        fs::create_directories(dir);
        // The variant goes in unquoted, so "-m1 -v40k" reaches arj as two switches.
        Arj(w.path(), "a -r -a1 " + v + " " + Quote(dir + "/my archive.arj") + " in");
        TempDir theirs("unarj theirs");
        Arj(theirs.path(), "x -v " + Quote(dir + "/my archive.arj"));
        auto r = in.Drop(dir + "/my archive.arj", dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Contents(dir), Contents(theirs.path()));
        EXPECT_TRUE(fs::exists(dir + "/in/日本語/名前.txt"));
    }
}

TEST(UnarjProgram, AGarbledMemberShowsTheEncryptedCode) {
    Install in;
    TempDir w("unarj drop garbled");
    WriteFile(w / "secret.txt", "secret");
    WriteFile(w / "plain.txt", "plain");
    Arj(w.path(), "a -gpw g.arj secret.txt");
    Arj(w.path(), "a g.arj plain.txt");
    // The sources still lie in `w`, so the archive gets a folder of its own; there, a file can
    // only have come from the extraction.
    fs::create_directories(w / "x");
    fs::rename(w / "g.arj", w / "x/g.arj");
    auto r = in.Drop(w / "x/g.arj", w / "x");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Error Code:0x204"), std::string::npos) << r.out;
    // The garbled member must not stop the run: the plain one is still extracted.
    EXPECT_EQ(ReadFile(w / "x/plain.txt"), "plain");
    EXPECT_FALSE(fs::exists(w / "x/secret.txt"));
}

} // namespace
} // namespace arjtest
