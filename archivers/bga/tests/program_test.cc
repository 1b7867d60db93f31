// The real brenvik program with Bga32.so in its library folder, in the console form: the picker
// offers the four GZA/BZA buttons, archives are found by their content, and a large member comes
// back whole. (The round trip through the program is a row of kit/tests/program_round_trip_test.)
#include "bga_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace brenvik::bga::testing {
namespace {

// The program with Bga32.so (or no library) in its library folder; the exit status, its output
// in *output.
struct Install {
    archtest::ProgramInstall program;
    explicit Install(bool withBga = true)
        : program(withBga ? std::vector<std::string>{"Bga32.so"} : std::vector<std::string>{}) {}
    int Drop(const std::vector<std::string> &args, const std::string &choice,
             const std::string &cwd, std::string *output) const {
        const archtest::RunResult r = program.Drop(args, choice, cwd);
        *output = r.out;
        return r.status;
    }
};

bool Offers(const std::string &pickerText, const std::string &line) {
    return pickerText.find("\n" + line + "\n") != std::string::npos;
}

TEST(Program, ThePickerOffersTheFourButtonsWhenTheLibraryIsInstalled) {
    TempDir w;
    WriteFile(w / "a.txt", "a\n");
    std::string with, without;
    Install in;
    EXPECT_EQ(in.Drop({w / "a.txt"}, "", w.path(), &with), 0) << with;
    Install bare(false);
    EXPECT_EQ(bare.Drop({w / "a.txt"}, "", w.path(), &without), 0) << without;
    for (const char *line : {"   6  GZA", "   7  BZA", "  12  EXE(GZA)", "  13  EXE(BZA)"}) {
        EXPECT_TRUE(Offers(with, line)) << line << "\n" << with;
        EXPECT_FALSE(Offers(without, line)) << line << "\n" << without;
    }
}

// Detection goes by content: an archive under another name is found by the
// probe, and a file under the archive's ending that is none is left alone.
TEST(Program, ArchivesAreRecognisedByTheirContentNotTheirName) {
    Install in;
    TempDir w;
    WriteFile(w / "note.txt", MakeText(5000, 6));
    std::string out;
    ASSERT_EQ(in.Drop({w / "note.txt"}, "BZA\n", w.path(), &out), 0) << out;
    TempDir back;
    fs::rename(w / "note.bza", back / "renamed.bin");
    ASSERT_EQ(in.Drop({back / "renamed.bin"}, "", back.path(), &out), 0) << out;
    EXPECT_EQ(ReadFile(back / "note.txt"), ReadFile(w / "note.txt"));

    TempDir fake;
    WriteFile(fake / "fake.gza", "not an archive at all\n");
    ASSERT_EQ(in.Drop({fake / "fake.gza"}, "", fake.path(), &out), 0) << out;
    EXPECT_NE(out.find("BZA"), std::string::npos) << "not an archive: packing is offered\n" << out;
}

TEST(Program, ALargeMemberComesBackByteForByte) {
    Install in;
    TempDir w;
    MakeDirs(w / "big");
    {
        // 160 MiB: text with random stretches, so that blocks of every kind
        // cross the buffers' edges.
        std::string data;
        const std::string text = MakeText(3 << 20, 4), noise = MakeRandom(1 << 20, 5);
        while (data.size() < (160u << 20))
            data += data.size() % (16u << 20) == 0 ? noise : text;
        WriteFile(w / "big/large.bin", data);
    }
    TempDir expect;
    fs::copy(w.path(), expect.path(), fs::copy_options::recursive);
    std::string out;
    ASSERT_EQ(in.Drop({w / "big"}, "GZA\n", w.path(), &out), 0) << out;
    TempDir back;
    fs::rename(w / "big.gza", back / "big.gza");
    ASSERT_EQ(in.Drop({back / "big.gza"}, "", back.path(), &out), 0) << out;
    EXPECT_EQ(CompareTrees(expect.path(), back.path(), {"big.gza"}), "");
}

} // namespace
} // namespace brenvik::bga::testing
