// Unarj32j.so loaded with dlopen and called as the program calls it, on archives made by arj:
// every method extracted byte for byte as `arj x` extracts them (and unar where it agrees),
// volumes, garbled members, the other commands and the check entry point.
#include <algorithm>

#include "arj_test_util.h"

namespace arjtest {
namespace {

namespace fs = std::filesystem;
using archtest::Library;
using archtest::Q;

// Loaded on the first call and shared by the tests in this file, so they run against one loaded
// copy. If dlopen fails, the constructor throws into the test that asked, and the next call tries
// again.
const Library &Lib() {
    static Library lib("Unarj32j.so");
    return lib;
}

// `base` is given without a closing slash and has to exist already, or the call ends in
// kTargetNotFound. `selection` goes in unquoted, so a name with a blank would need its own quotes.
int32_t Extract(const std::string &archive, const std::string &base,
                const std::string &selection = "*") {
    return Lib().Call("Unarj",
                      "x -a+ -hp+ -!@ " + Q(archive) + " " + Q(base + "/") + " " + selection);
}

// Non-zero means the file is taken for an archive. Symbol casts without any check, so CheckFn has
// to match the exported function exactly.
int32_t Check(const std::string &file) {
    using CheckFn = int32_t (*)(const char *, int32_t);
    return Lib().Symbol<CheckFn>("UnarjCheckArchive")(file.c_str(), 1);
}

// Files by relative name with content, permission bits and modification time; folders by name.
std::map<std::string, std::string> Describe(const std::string &root) {
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        // Names relative to the root let two trees in different folders be compared as whole maps.
        const std::string rel = fs::relative(e.path(), root).string();
        struct stat st;
        lstat(e.path().c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            // Folders carry no mode or time, so a difference there does not fail the comparison.
            out[rel] = "folder";
        } else {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
            // Content goes in as a hash, which keeps a failure message short. std::hash is only
            // sure to agree within one run, which is enough here.
            out[rel] = std::string(mode) + " " + std::to_string(st.st_mtime) + " " +
                       std::to_string(std::hash<std::string>{}(ReadFile(e.path().string())));
        }
    }
    return out;
}

void MakeTree(const std::string &dir) {
    WriteFile(dir + "/in/text.txt", MakeText(200000, 21));
    // Random bytes do not compress, unlike the text above and the long run of one letter below.
    WriteFile(dir + "/in/rand.bin", MakeRandom(60000, 22));
    WriteFile(dir + "/in/empty", "");
    WriteFile(dir + "/in/日本語/名前.txt", MakeText(3000, 23));
    // The second byte of both characters is 0x5C, the same as '\'. Splitting folders byte by byte
    // would tear this name apart.
    WriteFile(dir + "/in/\x95\x5c\x83\x5c.txt", "cp932"); // 表ソ.txt
    WriteFile(dir + "/in/sub/deeper/run.bin", std::string(50000, 'r'));
    fs::create_directories(dir + "/in/empty folder");
    // Neither 0600 nor 0755 is what a new file gets under umask 022, which is 0644, so modes that
    // were not restored show up in Describe.
    chmod((dir + "/in/rand.bin").c_str(), 0600);
    chmod((dir + "/in/sub/deeper/run.bin").c_str(), 0755);
}

TEST(Unarj32j, EveryMethodExtractsAsArjDoes) {
    for (const char *method : {"-m0", "-m1", "-m2", "-m3", "-m4"}) {
        SCOPED_TRACE(method);
        TempDir t("unarj lib");
        MakeTree(t.path());
        Arj(t.path(), std::string("a -r -a1 ") + method + " a.arj in");
        fs::create_directories(t / "ours");
        fs::create_directories(t / "theirs");
        ASSERT_EQ(Extract(t / "a.arj", t / "ours"), 0);
        Arj(t / "theirs", "x " + Quote(t / "a.arj"));
        // arj keeps the code page 932 name's bytes; we give it in UTF-8.
        fs::rename(t / "theirs/in/\x95\x5c\x83\x5c.txt", t / "theirs/in/表ソ.txt");
        const auto ours = Describe(t / "ours");
        EXPECT_EQ(ours, Describe(t / "theirs"));
        // Equal maps alone would not show an entry that both sides lost, so the awkward names and
        // the empty folder are also asked for directly.
        EXPECT_EQ(ours.count("in/日本語/名前.txt"), 1u);
        EXPECT_EQ(ours.count("in/表ソ.txt"), 1u);
        EXPECT_EQ(ours.count("in/empty folder"), 1u);
        // lsar and unar as a second reader (unar puts "in/x" at "a/in_x").
        auto l = Sh("lsar -t " + Quote(t / "a.arj"));
        EXPECT_EQ(l.status, 0) << l.out;
        auto u = Sh("unar -q -o " + Quote(t / "unar") + " " + Quote(t / "a.arj"));
        ASSERT_EQ(u.status, 0) << u.out;
        for (std::string f : {"in/text.txt", "in/rand.bin", "in/sub/deeper/run.bin"}) {
            // For example, "in/sub/deeper/run.bin" is looked up as "unar/a/in_sub_deeper_run.bin".
            std::string flat = f;
            std::replace(flat.begin(), flat.end(), '/', '_');
            EXPECT_TRUE(ReadFile(t / ("ours/" + f)) == ReadFile(t / ("unar/a/" + flat))) << f;
        }
    }
}

TEST(Unarj32j, MultiVolumeSetIsExtractedAndAMissingVolumeLeavesNothing) {
    TempDir t("unarj vol");
    // The 120000 random bytes alone need more than two volumes of 50k, and the text adds to them,
    // so the set reaches the v.a03 removed below.
    WriteFile(t / "in/text.txt", MakeText(500000, 31));
    WriteFile(t / "in/rand.bin", MakeRandom(120000, 32));
    Arj(t.path(), "a -r -m1 -v50k v.arj in");
    fs::create_directories(t / "ours");
    fs::create_directories(t / "theirs");
    ASSERT_EQ(Extract(t / "v.arj", t / "ours"), 0);
    Arj(t / "theirs", "x -v " + Quote(t / "v.arj"));
    EXPECT_EQ(Describe(t / "ours"), Describe(t / "theirs"));

    // Takes a volume out of the middle: v.arj, v.a01 and v.a02 are still there to be read.
    fs::remove(t / "v.a03");
    fs::create_directories(t / "missing");
    // Library::Call passes an output size of 0, so the entry point is called directly here to get
    // the message that names the lost volume.
    char out[4096] = {};
    const std::string line = "x -a+ -hp+ -!@ " + Q(t / "v.arj") + " " + Q(t / "missing/") + " *";
    using Main = int32_t (*)(int32_t, const char *, char *, uint32_t);
    EXPECT_EQ(Lib().Symbol<Main>("Unarj")(0, line.c_str(), out, sizeof out), kit::kCorruptArchive);
    EXPECT_NE(std::string(out).find("v.a03"), std::string::npos) << out;
    // Not even a member complete in the first three volumes may stay behind.
    EXPECT_TRUE(fs::is_empty(t / "missing"));
}

TEST(Unarj32j, GarbledMembersGiveTheEncryptedCodeAndTheRestIsExtracted) {
    TempDir t("unarj garbled");
    WriteFile(t / "secret.txt", MakeText(5000, 41));
    WriteFile(t / "plain.txt", MakeText(5000, 42));
    // The password applies to this run only; the next one adds plain.txt to the same archive
    // without it.
    Arj(t.path(), "a -gword g.arj secret.txt");
    Arj(t.path(), "a g.arj plain.txt");
    fs::create_directories(t / "out");
    EXPECT_EQ(Extract(t / "g.arj", t / "out"), kit::kEncrypted);
    EXPECT_FALSE(fs::exists(t / "out/secret.txt"));
    EXPECT_EQ(ReadFile(t / "out/plain.txt"), ReadFile(t / "plain.txt"));
}

// arj -a1 keeps links, FIFOs and devices. Links come back as links, as arj x makes them. A link
// pointing outside and a FIFO are refused; the rest is extracted.
TEST(Unarj32j, LinksComeBackAndSpecialFilesAreRefused) {
    TempDir t("unarj links");
    WriteFile(t / "in/file.txt", "linked to");
    fs::create_symlink("file.txt", t / "in/rel");
    // The target does not exist. What counts is that all 200 characters of it come back.
    fs::create_symlink(std::string(200, 'x'), t / "in/long");
    fs::create_hard_link(t / "in/file.txt", t / "in/hard");
    fs::create_symlink("/etc/passwd", t / "in/abs");
    ASSERT_EQ(mkfifo((t / "in/fifo").c_str(), 0644), 0);
    Arj(t.path(), "a -r -a1 l.arj in");
    fs::create_directories(t / "out");
    EXPECT_EQ(Extract(t / "l.arj", t / "out"), kit::kMemberRefused);
    EXPECT_EQ(ReadFile(t / "out/in/file.txt"), "linked to");
    EXPECT_EQ(fs::read_symlink(t / "out/in/rel"), "file.txt");
    EXPECT_EQ(fs::read_symlink(t / "out/in/long"), std::string(200, 'x'));
    // True only if both names lead to the same file on disk; a copy with equal content would fail.
    EXPECT_TRUE(fs::equivalent(t / "out/in/hard", t / "out/in/file.txt"));
    // symlink_status looks at the link itself. A plain exists would follow it and report on
    // /etc/passwd instead.
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "out/in/abs")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "out/in/fifo")));
    // arj x makes the same links (its status is 1: it cannot make the absolute one here).
    fs::create_directories(t / "theirs");
    // Sh is used directly because Arj would fail the test on that status.
    Sh("cd " + Quote(t / "theirs") + " && arj x -y " + Quote(t / "l.arj"));
    EXPECT_EQ(fs::read_symlink(t / "theirs/in/rel"), "file.txt");
    EXPECT_TRUE(fs::equivalent(t / "theirs/in/hard", t / "theirs/in/file.txt"));
}

TEST(Unarj32j, CommandsAndTheirCodes) {
    TempDir t("unarj cmd");
    WriteFile(t / "a.txt", MakeText(30000, 51));
    WriteFile(t / "b.txt", "bee");
    Arj(t.path(), "a a.arj a.txt b.txt");
    WriteFile(t / "not.arj", MakeRandom(5000, 52));
    fs::create_directories(t / "out");
    const std::string a = Q(t / "a.arj");
    const std::string out = Q(t / "out/");
    // The rows run in order against one `out` folder. An unknown letter, an unknown switch or too
    // few arguments give kBadCommand, while `e` and `a` are recognized but not supported. The last
    // row alone extracts something.
    struct Row {
        std::string line;
        int32_t code;
    } rows[] = {
        {"t " + a + " " + out, 0},
        {"t -a+ " + a + " " + out + " b.txt", 0},
        {"t " + a + " " + out + " nothing.txt", kit::kNothingSelected},
        {"t " + a, kit::kBadCommand},
        {"x -a+ -hp+ -!@ -z " + a + " " + out + " *", kit::kBadCommand},
        {"q " + a, kit::kBadCommand},
        {"x -a+ -hp+ -!@", kit::kBadCommand},
        {"x -a+ -hp+ -!@ " + a, kit::kBadCommand},
        {"e " + a + " " + out, kit::kUnsupportedCommand},
        {"a " + a + " " + out, kit::kUnsupportedCommand},
        {"x -a+ -hp+ -!@ " + Q(t / "none.arj") + " " + out + " *", kit::kArchiveNotFound},
        {"x -a+ -hp+ -!@ " + Q(t / "not.arj") + " " + out + " *", kit::kNotAnArchive},
        {"x -a+ -hp+ -!@ " + a + " " + Q(t / "no/such/") + " *", kit::kTargetNotFound},
        {"x -a+ -hp+ -!@ " + a + " " + out + " nothing.txt", kit::kNothingSelected},
        {"x -a+ -hp+ -!@ " + a + " " + out + " b.txt", 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Lib().Call("Unarj", r.line), r.code) << r.line;
    EXPECT_EQ(ReadFile(t / "out/b.txt"), "bee");
    // Neither the `t` rows nor the selection of b.txt may have written the other member.
    EXPECT_FALSE(fs::exists(t / "out/a.txt"));

    char listing[4096] = {};
    using Main = int32_t (*)(int32_t, const char *, char *, uint32_t);
    ASSERT_EQ(
        Lib().Symbol<Main>("Unarj")(0, ("l " + a + " " + out).c_str(), listing, sizeof listing), 0);
    const std::string text = listing;
    // The blank before and the line break after tie the match to a whole name at the end of a
    // line.
    EXPECT_NE(text.find(" a.txt\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" b.txt\n"), std::string::npos) << text;
    EXPECT_NE(text.find("30000"), std::string::npos) << text;
}

TEST(Unarj32j, CheckLooksAtTheHeaderNotTheName) {
    TempDir t("unarj check");
    WriteFile(t / "a.txt", MakeText(3000, 61));
    Arj(t.path(), "a a.arj a.txt");
    const std::string archive = ReadFile(t / "a.arj");
    WriteFile(t / "renamed.zip", archive);
    // Together with far.exe this brackets how far the search for a header goes: one behind 100000
    // bytes is found, one behind 300000 is not.
    WriteFile(t / "stub.exe", MakeRandom(100000, 62) + archive);
    WriteFile(t / "far.exe", MakeRandom(300000, 63) + archive);
    WriteFile(t / "random.arj", MakeRandom(3000, 64));
    WriteFile(t / "empty.arj", "");
    std::string bad = archive;
    bad[10] ^= 1; // main header CRC no longer holds
    WriteFile(t / "badcrc.arj", bad);
    fs::create_directories(t / "folder.arj");
    Arj(t.path(), "a -je sfx.exe a.txt"); // arj's own self-extracting program

    struct Row {
        const char *file;
        bool arj;
    } rows[] = {{"a.arj", true},       {"renamed.zip", true}, {"stub.exe", true},
                {"far.exe", false},    {"random.arj", false}, {"empty.arj", false},
                {"badcrc.arj", false}, {"folder.arj", false}, {"missing.arj", false},
                {"sfx.exe", true}};
    for (const Row &r : rows)
        EXPECT_EQ(Check(t / r.file) != 0, r.arj) << r.file;
    fs::create_directories(t / "out");
    // Extraction also has to find the archive behind the program code, not just the check.
    ASSERT_EQ(Extract(t / "sfx.exe", t / "out"), 0);
    EXPECT_EQ(ReadFile(t / "out/a.txt"), ReadFile(t / "a.txt"));
}

} // namespace
} // namespace arjtest
