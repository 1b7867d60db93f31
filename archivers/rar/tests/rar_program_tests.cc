// The real brenvik program, in its console form, with our RAR libraries in its library folder:
// dropped RAR archives (a volume set among them) are extracted beside the first item.
#include <gtest/gtest.h>

#include <filesystem>
#include <zlib.h>

#include "archiver_test_kit.h"

using namespace archtest;
namespace fs = std::filesystem;

namespace {

// Runs the installed program as a user would, with archives as its arguments, and judges it by
// exit status, printed text and the files it leaves. Each test builds its own Install and a
// separate folder of copied fixtures, then calls Drop. Extraction happens beside the dropped
// items, so the fixtures are copied first and the shared set stays untouched.
const std::string kFixtures = FIXTURE_DIR;

// The program with our RAR libraries; nothing on its input.
struct Install : ProgramInstall {
    Install() : ProgramInstall({"unrar32.so", "Unrar.so"}, "tmp", "rar e2e") {}
    RunResult Drop(const std::vector<std::string> &args) const {
        return ProgramInstall::Drop(args, "");
    }
};

uint32_t Crc(const std::string &d) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(d.data()), uInt(d.size())));
}

} // namespace

TEST(RarProgram, DroppedVolumeSetSolidArchiveAndSelfExtractorAreExtracted) {
    Install in;
    TempDir w("rar drop");
    for (const char *f : {"rar5-vols.part1.rar", "rar5-vols.part2.rar", "rar5-vols.part3.rar",
                          "test_read_format_rar5_solid.rar", "rar5-crc.sfx"})
        fs::copy_file(kFixtures + "/" + f, w / f);
    // The whole set dropped with the others: no error for the later volumes.
    auto r =
        in.Drop({w / "rar5-vols.part1.rar", w / "rar5-vols.part2.rar", w / "rar5-vols.part3.rar",
                 w / "test_read_format_rar5_solid.rar", w / "rar5-crc.sfx"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The status alone is not enough: the text must not report an error for any single item
    // either.
    EXPECT_EQ(r.out.find("Error Code"), std::string::npos) << r.out;
    EXPECT_EQ(Crc(ReadFile(w / "vols/bigfile.txt")), 0x509ad74cu);
    EXPECT_EQ(Crc(ReadFile(w / "vols/smallfile.txt")), 0xd08a1f86u);
    EXPECT_EQ(Crc(ReadFile(w / "test6.bin")), 0x36a448ffu);
    EXPECT_EQ(Crc(ReadFile(w / "stest2.txt")), 0xc5b7e6a2u);
}

TEST(RarProgram, DroppedRar4VolumeSetIsExtractedOnce) {
    Install in;
    TempDir w("rar drop");
    std::vector<std::string> items;
    for (const char *f : {"rar3-vols.part1.rar", "rar3-vols.part2.rar", "rar3-vols.part3.rar"}) {
        fs::copy_file(kFixtures + "/" + f, w / f);
        items.push_back(w / f);
    }
    // Every volume is passed, so the later ones must neither fail nor bring an error for files
    // already there.
    auto r = in.Drop(items);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error Code"), std::string::npos) << r.out;
    EXPECT_EQ(Crc(ReadFile(w / "vols/bigfile.txt")), 0x509ad74cu);
    EXPECT_EQ(Crc(ReadFile(w / "vols/smallfile.txt")), 0xd08a1f86u);
}

TEST(RarProgram, LaterVolumeAloneShowsTheDamagedCode) {
    Install in;
    TempDir w("rar drop");
    for (const char *f : {"rar5-vols.part1.rar", "rar5-vols.part2.rar", "rar5-vols.part3.rar"})
        fs::copy_file(kFixtures + "/" + f, w / f);
    // Only the second volume is dropped, though the other two lie next to it.
    auto r = in.Drop({w / "rar5-vols.part2.rar"});
    EXPECT_NE(r.out.find("Error Code:0x203"), std::string::npos) << r.out;
    // Not even the folder from the archive may have been made.
    EXPECT_FALSE(fs::exists(w / "vols"));
}

// Archives crafted from the format's description for what no fixture shows: a RAR 2.x Unix
// owner sub-block, a solid PPMd stream of members with names outside the Basic Multilingual
// Plane, a RAR5 file copy. Checked against unar's output by the library's tests.
TEST(RarProgram, DroppedOwnerBlockSolidPpmdAndFileCopyAreExtracted) {
    Install in;
    TempDir w("rar drop");
    for (const char *c : {"owner20", "ppmdsolid"})
        ASSERT_EQ(Sh("python3 " + Quote(RAR29_MAKER) + " " + Quote(w / (std::string(c) + ".rar")) +
                     " " + c + " " + Quote(kFixtures))
                      .status,
                  0);
    ASSERT_EQ(Sh("python3 " + Quote(RAR5_MAKER) + " " + Quote(w / "copy.rar") + " copy").status, 0);
    auto r = in.Drop({w / "owner20.rar", w / "ppmdsolid.rar", w / "copy.rar"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error Code"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(w / "next.txt"), "after the owner\n");
    EXPECT_EQ(Crc(ReadFile(w / "𝐀𝐁 bold.html")), 0x5e05a663u);
    EXPECT_EQ(Crc(ReadFile(w / "𝒮𝓎 script é.txt")), 0xbec8a242u);
    EXPECT_EQ(Crc(ReadFile(w / "again 😀.html")), 0x5e05a663u);
    EXPECT_EQ(ReadFile(w / "c.txt"), "good");
}
