// Our reader and decoders against archives made by arj: every method, folders, Japanese names,
// empty and large members, volumes, garbled members.
#include "arj_test_util.h"

namespace arjtest {
namespace {

namespace fs = std::filesystem;

// A tree with the cases that stress the coders: text, incompressible data, runs, a byte seen
// once, an empty file, a file longer than one output slice.
void MakeTree(const std::string &root) {
    WriteFile(root + "/src/text.txt", MakeText(300000, 1));
    WriteFile(root + "/src/rand.bin", MakeRandom(70000, 2));
    WriteFile(root + "/src/run.bin", std::string(100000, 'x'));
    WriteFile(root + "/src/one", "1");
    WriteFile(root + "/src/empty", "");
    // Text, then random bytes, then text again, so the coder meets data of changing statistics
    // inside one member.
    WriteFile(root + "/src/deep/er/mixed.bin",
              MakeText(40000, 3) + MakeRandom(5000, 4) + MakeText(90000, 5));
}

// Keys are paths relative to root, such as "src/deep/er/mixed.bin", the form in which the test
// looks up the archive's members. Folders are left out.
std::map<std::string, std::string> FilesUnder(const std::string &root) {
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return out;
}

TEST(ArjReader, EveryMethodDecodesWhatArjPacked) {
    TempDir t("arj reader");
    MakeTree(t.path());
    // Taken before the first archive is written, because the archives go into the same folder and
    // would otherwise count as expected files.
    const auto expect = FilesUnder(t.path());
    for (const char *method : {"-m0", "-m1", "-m2", "-m3", "-m4"}) {
        SCOPED_TRACE(method);
        const std::string name = std::string("a") + method + ".arj";
        Arj(t.path(), std::string("a ") + method + " -r " + name + " src");
        int32_t fatal;
        auto got = ReadArchive(t / name, &fatal);
        EXPECT_EQ(fatal, 0);
        // With equal counts and each expected name found below, no extra member can slip through.
        ASSERT_EQ(got.size(), expect.size());
        for (const auto &[n, data] : expect) {
            ASSERT_TRUE(got.count(n)) << n;
            EXPECT_EQ(got[n].problem, 0) << n << " " << got[n].error;
            EXPECT_TRUE(got[n].data == data) << n << " differs";
            // The fallback is a value no file here has, so a member without a size fails even for
            // src/empty, where a fallback of 0 would pass.
            EXPECT_EQ(got[n].member.size.value_or(~0ull), data.size()) << n;
            EXPECT_EQ(got[n].member.mode.value_or(0), 0644u) << n;
            struct stat st;
            ASSERT_EQ(stat((t / n).c_str(), &st), 0);
            EXPECT_TRUE(got[n].member.mtime.set);
            // Compared in whole seconds with the file on disk, which shows that the stored time
            // was not shifted by a time zone.
            EXPECT_EQ(got[n].member.mtime.sec, st.st_mtime) << n;
        }
    }
}

} // namespace
} // namespace arjtest

namespace arjtest {
namespace {

TEST(ArjReader, VolumesAreFollowedAndAMissingOneIsNamed) {
    TempDir t("arj vol");
    WriteFile(t / "src/text.txt", MakeText(400000, 7));
    // Random bytes do not compress, so this member alone needs more than two volumes of 60k.
    WriteFile(t / "src/rand.bin", MakeRandom(150000, 8));
    WriteFile(t / "src/small", "small");
    Arj(t.path(), "a -m1 -r -v60k v.arj src");
    // The steps below rename this volume, so the test stops here if arj made fewer.
    ASSERT_TRUE(fs::exists(t / "v.a02"));
    int32_t fatal;
    {
        arj::Reader r(t / "v.arj");
        // Volumes() counts the opened file too: more than 3 means that at least one volume follows
        // v.a02.
        EXPECT_GT(r.Volumes(), 3u);
    }
    auto got = ReadArchive(t / "v.arj", &fatal);
    EXPECT_EQ(fatal, 0);
    ASSERT_EQ(got.size(), 3u);
    for (const char *n : {"src/text.txt", "src/rand.bin", "src/small"}) {
        EXPECT_EQ(got[n].problem, 0) << n << got[n].error;
        EXPECT_TRUE(got[n].data == ReadFile(t / n)) << n;
        EXPECT_EQ(got[n].member.size.value_or(0), fs::file_size(t / n)) << n;
    }

    // A gap in the middle of the set: v.a01 is still there, and the constructor must throw before
    // any member is asked for.
    fs::rename(t / "v.a02", t / "v.a02.away");
    try {
        arj::Reader r(t / "v.arj");
        ADD_FAILURE() << "opened with a volume missing";
    } catch (const kit::KitError &e) {
        EXPECT_EQ(e.code(), kit::kCorruptArchive);
        // The message must name the absent volume, not just the archive that was opened.
        EXPECT_NE(std::string(e.what()).find("v.a02"), std::string::npos) << e.what();
    }
    // A later volume opened alone: the member it continues is damaged, the rest is readable.
    fs::rename(t / "v.a02.away", t / "v.a02");
    // VolumeName goes on from the opened name, so v.a02 and the later volumes are still found.
    // text.txt began in v.arj and is reported as damaged, while rand.bin begins in v.a01 and is
    // read whole.
    got = ReadArchive(t / "v.a01", &fatal);
    EXPECT_EQ(fatal, 0);
    EXPECT_EQ(got["src/text.txt"].problem, kit::kCorruptArchive);
    EXPECT_TRUE(got["src/rand.bin"].data == ReadFile(t / "src/rand.bin"));
    // The damaged member is one member, however many volumes its later parts fill.
    // Opened in the middle of it (rand.bin fills v.a01 to v.a03), still one damaged member.
    arj::Reader r(t / "v.a02");
    kit::Member m;
    int seen = 0;
    // Next has to pass over the later parts of the damaged member by itself, since no Read is
    // called here.
    while (r.Next(m)) {
        seen += m.name == "src/rand.bin";
        EXPECT_EQ(m.problem, m.name == "src/rand.bin" ? kit::kCorruptArchive : 0) << m.name;
    }
    // A count of 2 or more would mean that a continuation was returned as a member of its own.
    EXPECT_EQ(seen, 1);
}

TEST(ArjReader, GarbledMembersAreReportedAndOthersRead) {
    TempDir t("arj garbled");
    WriteFile(t / "secret.txt", MakeText(5000, 9));
    WriteFile(t / "plain.txt", MakeText(5000, 10));
    Arj(t.path(), "a -gpassword g.arj secret.txt");
    // Added in a second run without the password, so one archive holds a garbled and a plain
    // member.
    Arj(t.path(), "a g.arj plain.txt");
    int32_t fatal;
    auto got = ReadArchive(t / "g.arj", &fatal);
    // A garbled member is a problem of that member, not of the archive, so reading has to go on to
    // plain.txt.
    EXPECT_EQ(fatal, 0);
    EXPECT_EQ(got["secret.txt"].problem, kit::kEncrypted);
    EXPECT_EQ(got["plain.txt"].problem, 0);
    // Comparing the data also shows that the member was found, as looking up an absent name with
    // [] just gives a default entry.
    EXPECT_TRUE(got["plain.txt"].data == ReadFile(t / "plain.txt"));
}

TEST(ArjReader, NamesFoldersAndSpecialFiles) {
    TempDir t("arj names");
    const std::string cp932 = "\x95\x5c\x83\x5c.txt"; // 表ソ.txt, a 0x5C in both characters
    WriteFile(t / "in/日本語/ファイル.txt", "utf-8 name");
    WriteFile(t / ("in/" + cp932), "cp932 name");
    fs::create_directories(t / "in/empty dir");
    fs::create_symlink("ファイル.txt", t / "in/日本語/link");
    Arj(t.path(), "a -r -a1 n.arj in");
    int32_t fatal;
    auto got = ReadArchive(t / "n.arj", &fatal);
    EXPECT_EQ(fatal, 0);
    EXPECT_EQ(got["in/日本語/ファイル.txt"].data, "utf-8 name");
    // Looked up by its UTF-8 form: the stored CP932 bytes must be converted, and neither 0x5C may
    // turn into a folder separator.
    EXPECT_EQ(got["in/表ソ.txt"].data, "cp932 name");
    EXPECT_TRUE(got["in/表ソ.txt"].member.nameDecoded);
    // Nothing lies inside this folder, so it can appear only through a member of its own.
    EXPECT_EQ(got["in/empty dir"].member.type, kit::MemberType::kFolder);
    EXPECT_EQ(got["in/empty dir"].member.mode.value_or(0), 0755u);
    EXPECT_EQ(got["in/日本語/link"].problem, 0);
    EXPECT_EQ(got["in/日本語/link"].member.type, kit::MemberType::kSymlink);
    // The target is kept as the link stores it, relative to the link's folder, and is decoded like
    // a name.
    EXPECT_EQ(got["in/日本語/link"].member.linkTarget, "ファイル.txt");
}

// Names are judged over the whole archive: "ﾃｽ" in code page 932 (C3 BD) is valid UTF-8 too
// ("ý"), but beside a name that is 932 alone it is 932.
TEST(ArjReader, NamesAreJudgedOverTheWholeArchive) {
    TempDir t("arj judged");
    WriteFile(t / "in/\xC3\xBD.txt", "kana");
    WriteFile(t / "in/\x93\xFA\x96\x7B\x8C\xEA.txt", "kanji");
    Arj(t.path(), "a -r n.arj in");
    int32_t fatal;
    auto got = ReadArchive(t / "n.arj", &fatal);
    EXPECT_EQ(fatal, 0);
    EXPECT_EQ(got["in/ﾃｽ.txt"].data, "kana");
    EXPECT_EQ(got["in/日本語.txt"].data, "kanji");
}

TEST(ArjReader, ArchiveBehindAStubIsFoundWithinItsLimit) {
    TempDir t("arj sfx");
    WriteFile(t / "a.txt", MakeText(20000, 11));
    Arj(t.path(), "a -m2 a.arj a.txt");
    const std::string archive = ReadFile(t / "a.arj");
    // A stub that holds the id bytes but no valid header, as real stubs may.
    std::string stub =
        MakeRandom(200000, 12) + std::string("\x60\xEA\x30\x00", 4) + MakeRandom(100, 13);
    WriteFile(t / "near.exe", stub + archive);
    WriteFile(t / "far.exe", MakeRandom(size_t{300} * 1024, 14) + archive);
    int32_t fatal;
    auto got = ReadArchive(t / "near.exe", &fatal);
    EXPECT_EQ(fatal, 0);
    EXPECT_TRUE(got["a.txt"].data == ReadFile(t / "a.txt"));
    ReadArchive(t / "far.exe", &fatal);
    EXPECT_EQ(fatal, kit::kNotAnArchive);
}

TEST(ArjReader, LargeMemberStreamsInBoundedMemory) {
    TempDir t("arj large");
    // 24 MiB of text, read below through a buffer of 1 MiB, so the data can come only in many
    // pieces.
    const std::string text = MakeText(24u << 20, 15);
    WriteFile(t / "big.txt", text);
    Arj(t.path(), "a -m1 big.arj big.txt");
    arj::Reader r(t / "big.arj");
    kit::Member m;
    ASSERT_TRUE(r.Next(m));
    EXPECT_EQ(m.size.value_or(0), text.size());
    std::vector<char> buf(1 << 20);
    size_t at = 0, n;
    bool same = true;
    // Read may give less than the buffer holds, so the position moves by the count returned.
    while ((n = r.Read(buf.data(), buf.size())) > 0) {
        // The length is tested before memcmp, so surplus output fails the test instead of being
        // compared past the end of text. Once false, `same` stays false.
        same = same && at + n <= text.size() && std::memcmp(buf.data(), text.data() + at, n) == 0;
        at += n;
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(at, text.size());
    // After the last member's data the next header is the end header, which must give false and
    // not an error.
    EXPECT_FALSE(r.Next(m));
}

} // namespace
} // namespace arjtest
