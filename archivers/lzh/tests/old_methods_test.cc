// Archives in the methods libarchive does not read (LArc's -lzs-, -lz5-, -lz4-, LHarc's -lh1-,
// -lh4-), and headers it refuses, read by Unlha32.so through our own reader. The archives are
// written by old_lzh.py and each is first read by lhasa: our bytes must be lhasa's.
#include "archiver_test_kit.h"

#include <gtest/gtest.h>

namespace brenvik::lzh::testing {

using namespace archtest;
namespace {

const Library &Lib() {
    static Library lib(UNLHA32_PATH);
    return lib;
}

int32_t Extract(const std::string &archive, const std::string &dir) {
    return Lib().Call("Unlha",
                      "e -a1 -x1 -l1 -jp1 -m1 -c0 " + Q(archive) + " " + Q(dir + "/") + " *");
}

int32_t Check(const std::string &file) {
    return Lib().CheckArchive("UnlhaCheckArchive", file, 1);
}

// Inputs that exercise the methods: leading blanks, zeros and byte runs (matches into each
// method's pre-filled window), text, 70000 random bytes (past LHarc 1's tree rebuild at 32 Ki
// codes), two bytes and none.
void WriteInputs(const std::string &dir) {
    std::string start = std::string(8, ' ') + "blanks" + std::string(20, '\0') +
                        std::string(14, '\x07') + "\x10\x11\x12\x13\x14\x15\x16\x17";
    WriteFile(dir + "/text", start + MakeText(30000, 3));
    WriteFile(dir + "/random", MakeRandom(70000, 4));
    WriteFile(dir + "/two", "ab");
    WriteFile(dir + "/empty", "");
}

// old_lzh.py OUT MEMBER...; each member "method:level:name:file".
void Make(const std::string &out, const std::vector<std::string> &members) {
    std::string cmd = "python3 " + Quote(OLD_LZH_PY) + " " + Quote(out);
    for (const std::string &s : members)
        cmd += " " + Quote(s);
    std::string output;
    ASSERT_EQ(RunTool(cmd, &output), 0) << output;
}

std::vector<std::string> Specs(const std::string &method, const std::string &level,
                               const std::string &in) {
    std::vector<std::string> members;
    for (const char *name : {"text", "random", "two", "empty"})
        members.push_back(method + ":" + level + ":" + name + ":" + in + "/" + name);
    return members;
}

// lhasa's extraction of `archive` into `dir` (which it creates), after its own test.
void Lhasa(const std::string &archive, const std::string &dir) {
    std::string out;
    ASSERT_EQ(RunTool("lhasa -tq " + Quote(archive), &out), 0) << out;
    MakeDirs(dir);
    ASSERT_EQ(RunTool("cd " + Quote(dir) + " && lhasa -xq " + Quote(archive), &out), 0) << out;
}

TEST(OldMethods, EveryMethodAndHeaderLevelGivesLhasasBytes) {
    TempDir t;
    WriteInputs(t / "in");
    for (const char *method : {"lzs", "lz5", "lz4", "lh1", "lh4"})
        for (const char *level : {"0", "1", "2", "3"}) {
            SCOPED_TRACE(std::string(method) + " level " + level);
            const std::string archive = t / (std::string(method) + level + ".lzh");
            Make(archive, Specs(method, level, t / "in"));
            const std::string x = t / (std::string("lhasa-") + method + level);
            Lhasa(archive, x);
            EXPECT_EQ(Check(archive), 1);
            const std::string ours = t / (std::string("ours-") + method + level);
            MakeDirs(ours);
            ASSERT_EQ(Extract(archive, ours), 0);
            EXPECT_EQ(TreeContents(ours), TreeContents(x));
            EXPECT_TRUE(TreeContents(ours) == TreeContents(t / "in"));
        }
}

// One archive of every method, -lh5- among them: our reader decodes -lh5- as well.
TEST(OldMethods, MixedArchiveWithLh5) {
    TempDir t;
    WriteInputs(t / "in");
    const std::string archive = t / "mixed.lzh";
    Make(archive,
         {"lz5:0:a:" + t / "in/text", "lh5:2:b:" + t / "in/text", "lh1:1:c:" + t / "in/random",
          "lzs:2:d:" + t / "in/text", "lh5:2:e:" + t / "in/random"});
    Lhasa(archive, t / "lhasa");
    MakeDirs(t / "ours");
    ASSERT_EQ(Extract(archive, t / "ours"), 0);
    EXPECT_EQ(TreeContents(t / "ours"), TreeContents(t / "lhasa"));
    EXPECT_EQ(ReadFile(t / "ours/e"), ReadFile(t / "in/random"));
}

// Archives the LHA tools made (levels 0 and 2: folders, links, -lh5- and -lh6- data from an
// encoder not ours) with an -lz5- member added: through our reader, the tree bsdtar makes of
// the original, and the added file.
TEST(OldMethods, ToolMadeArchivesThroughOurReader) {
    for (const char *name : {"test_read_format_lha_header0.lzh", "test_read_format_lha_lh6.lzh"}) {
        SCOPED_TRACE(name);
        TempDir t;
        const std::string fixture = std::string(LZH_FIXTURES) + "/" + name;
        MakeDirs(t / "bsdtar");
        std::string out;
        ASSERT_EQ(RunTool("bsdtar -xf " + Quote(fixture) + " -C " + Quote(t / "bsdtar"), &out), 0)
            << out;
        WriteFile(t / "bsdtar/added.txt", "LArc member\n");
        Make(t / "added.lzh", {"lz5:0:added.txt:" + t / "bsdtar/added.txt"});
        std::string joined = ReadFile(fixture);
        joined.pop_back(); // the end mark
        WriteFile(t / "joined.lzh", joined + ReadFile(t / "added.lzh"));
        MakeDirs(t / "ours");
        ASSERT_EQ(Extract(t / "joined.lzh", t / "ours"), 0);
        EXPECT_EQ(CompareTrees(t / "bsdtar", t / "ours"), "");
    }
}

// Level-0 member at `at` in `a`: its header checksum made right again after an edit.
void FixChecksum(std::string &a, size_t at) {
    const size_t length = static_cast<uint8_t>(a[at]);
    uint8_t sum = 0;
    for (size_t i = at + 2; i < at + 2 + length; ++i)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(a[i]));
    a[at + 1] = static_cast<char>(sum);
}

// A damaged member is named and never placed; the members after it still come out.
TEST(OldMethods, DamagedDataIsNeverPlaced) {
    TempDir t;
    WriteInputs(t / "in");
    struct Case {
        const char *what;
        const char *method;
        std::function<void(std::string &)> damage; // the first member starts at 0
    };
    const size_t data = 22 + 4 + 2; // level 0: fixed fields, the name "text", its CRC
    const std::vector<Case> cases = {
        {"a flipped data byte", "lz5", [&](std::string &a) { a[data + 3000] ^= 0x20; }},
        {"a flipped data byte", "lh1", [&](std::string &a) { a[data + 100] ^= 0x01; }},
        {"a flipped data byte", "lzs", [&](std::string &a) { a[data + 10] ^= 0x40; }},
        {"a code table that is not a code", "lh4", [&](std::string &a) { a[data + 2] ^= 0x08; }},
        {"a block of 0 codes", "lh4", [&](std::string &a) { a[data] = a[data + 1] = '\0'; }},
        {"an original size too small for the data", "lz5",
         [&](std::string &a) {
             a[11] = '\x10';
             a[12] = a[13] = a[14] = '\0';
             FixChecksum(a, 0);
         }},
        {"an original size larger than the data", "lh4",
         [&](std::string &a) {
             a[13] = '\x01';
             FixChecksum(a, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + ": " + c.what);
        const std::string archive = t / "d.lzh";
        Make(archive, {std::string(c.method) + ":0:text:" + t / "in/text",
                       std::string(c.method) + ":0:two:" + t / "in/two"});
        std::string bytes = ReadFile(archive);
        c.damage(bytes);
        WriteFile(archive, bytes);
        TempDir x;
        EXPECT_EQ(Extract(archive, x.path()), 0x203);
        EXPECT_FALSE(Exists(x / "text"));
        EXPECT_EQ(ReadFile(x / "two"), "ab");
        EXPECT_EQ(ListDir(x.path()).size(), 1u) << "no temporary file is left";
    }
}

// A damaged header after a good member: the good one comes out, the rest is refused, nothing
// is read from where the damaged header points.
TEST(OldMethods, DamagedHeadersStopTheArchive) {
    TempDir t;
    WriteInputs(t / "in");
    struct Case {
        const char *what;
        const char *level;
        std::function<void(std::string &, size_t)> damage; // at: the second header
    };
    auto le32 = [](std::string &a, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            a[at + i] = static_cast<char>(v >> (8 * i));
    };
    const std::vector<Case> cases = {
        {"level 0: a packed size past the end of the file", "0",
         [&](std::string &a, size_t at) {
             le32(a, at + 7, 0x7FFFFFFF);
             FixChecksum(a, at);
         }},
        {"level 0: a name longer than its header", "0",
         [&](std::string &a, size_t at) {
             a[at + 21] = '\x60';
             FixChecksum(a, at);
         }},
        {"level 0: a wrong header checksum", "0", [&](std::string &a, size_t at) { ++a[at + 1]; }},
        {"level 1: an extension of 1 byte", "1",
         [&](std::string &a, size_t at) {
             const size_t end = at + 2 + static_cast<uint8_t>(a[at]);
             a[end - 2] = '\x01';
             a[end - 1] = '\0';
             FixChecksum(a, at);
         }},
        {"level 1: extensions larger than the member", "1",
         [&](std::string &a, size_t at) {
             le32(a, at + 7, 3);
             FixChecksum(a, at);
         }},
        {"level 2: a wrong header CRC", "2", [&](std::string &a, size_t at) { a[at + 31] ^= 1; }},
        {"level 2: a header length below its fixed part", "2",
         [&](std::string &a, size_t at) { a[at] = '\x10'; }},
        {"level 3: an extension chain past the header", "3",
         [&](std::string &a, size_t at) { le32(a, at + 28, 0x1000); }},
        {"an unknown header level", "0",
         [&](std::string &a, size_t at) {
             a[at + 20] = '\x07';
             FixChecksum(a, at);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = t / "h.lzh";
        Make(archive, {"lz5:0:text:" + t / "in/text",
                       std::string("lz5:") + c.level + ":second:" + t / "in/text"});
        std::string bytes = ReadFile(archive);
        const size_t second = 2 + static_cast<uint8_t>(bytes[0]) + static_cast<uint8_t>(bytes[7]) +
                              (static_cast<size_t>(static_cast<uint8_t>(bytes[8])) << 8);
        c.damage(bytes, second);
        WriteFile(archive, bytes);
        TempDir x;
        EXPECT_EQ(Extract(archive, x.path()), 0x203);
        EXPECT_EQ(ListDir(x.path()), std::vector<std::string>{"text"});
        EXPECT_EQ(ReadFile(x / "text"), ReadFile(t / "in/text"));
    }
}

// A level-2 header without its CRC extension is LZH: the extension is optional.
TEST(OldMethods, LevelTwoWithoutHeaderCrc) {
    TempDir t;
    WriteInputs(t / "in");
    const std::string archive = t / "nocrc.lzh";
    Make(archive, {"lh5:2n:text:" + t / "in/text", "lz4:2n:two:" + t / "in/two"});
    Lhasa(archive, t / "lhasa");
    EXPECT_EQ(Check(archive), 1);
    MakeDirs(t / "ours");
    ASSERT_EQ(Extract(archive, t / "ours"), 0);
    EXPECT_EQ(TreeContents(t / "ours"), TreeContents(t / "lhasa"));
}

// A link without its target is that member's problem, not the archive's.
TEST(OldMethods, LinkWithoutTargetIsAMemberProblem) {
    const std::string archive =
        std::string(LZH_FIXTURES) + "/test_read_format_lha_symlink_missing_target.lzh";
    EXPECT_EQ(Check(archive), 1);
    TempDir x;
    EXPECT_EQ(Extract(archive, x.path()), 0x203);
    EXPECT_EQ(ReadFile(x / "second"), "hello world");
    EXPECT_EQ(ListDir(x.path()), std::vector<std::string>{"second"});
}

} // namespace
} // namespace brenvik::lzh::testing
