// unrar32.so over Unrar.so, loaded as the core loads them; fixtures made by the real RAR tools,
// compared with what unar (an independent reader) extracts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "archiver_test_kit.h"

using namespace archtest;

namespace {

constexpr int32_t kOk = 0, kBadCommand = 0x101, kNotAnArchive = 0x202, kEncrypted = 0x204,
                  kMemberRefused = 0x301, kMemberExists = 0x302;

// Writes small RAR5 archives (rar5_maker.py): the real tools cannot be run here, and hostile
// names need an archive made to order. unar and bsdtar read the plain one.
const std::string kRar5Maker = RAR5_MAKER;

const std::string kFixtures = FIXTURE_DIR;

struct RarLib {
    Library lib{"unrar32.so"};
    int32_t X(const std::string &archive, const std::string &base, const std::string &sel = "*") {
        return lib.Call("Unrar", "-x  " + Q(archive) + " " + Q(base + "/") + " " + sel);
    }
    int32_t Check(const std::string &file) {
        return lib.Symbol<int32_t (*)(const char *, int32_t)>("UnrarCheckArchive")(file.c_str(), 1);
    }
};

} // namespace

TEST(Rar, ExtractsRar4AndRar5FixturesLikeUnar) {
    RarLib rar;
    if (Sh("command -v unar").status != 0)
        GTEST_SKIP() << "unar is not installed";
    for (const char *name : {"test_read_format_rar.rar", "test_read_format_rar5_stored.rar",
                             "test_read_format_rar_unicode.rar"}) {
        TempDir t("rar fixture");
        std::string ours = t / "ours", theirs = t / "unar";
        std::filesystem::create_directories(ours);
        EXPECT_EQ(rar.Check(kFixtures + "/" + name), 1) << name;
        ASSERT_EQ(rar.X(kFixtures + "/" + name, ours), kOk) << name;
        ASSERT_EQ(Sh("unar -q -D -o " + Quote(theirs) + " " + Quote(kFixtures + "/" + name)).status,
                  0);
        auto d = Sh("diff -r --no-dereference " + Quote(ours) + " " + Quote(theirs));
        EXPECT_EQ(d.status, 0) << name << "\n" << d.out;
        EXPECT_FALSE(std::filesystem::is_empty(ours)) << name;
    }
}

TEST(Rar, NamesTimesAndExistingFiles) {
    RarLib rar;
    TempDir t;
    std::string out = t / "out";
    std::filesystem::create_directories(out);
    ASSERT_EQ(rar.X(kFixtures + "/test_read_format_rar_unicode.rar", out), kOk);
    EXPECT_TRUE(
        std::filesystem::exists(out + "/表だよ/新しいフォルダ/新規テキスト ドキュメント.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(out + "/表だよ/ファイル"));
    std::string rar4 = t / "rar4";
    std::filesystem::create_directories(rar4);
    ASSERT_EQ(rar.X(kFixtures + "/test_read_format_rar.rar", rar4), kOk);
    EXPECT_EQ(ReadFile(rar4 + "/test.txt"), "test text document\r\n");
    struct stat st;
    ASSERT_EQ(stat((rar4 + "/testdir").c_str(), &st), 0);
    EXPECT_LT(st.st_mtime, 1400000000); // the folder's own time from 2011, not "now"
    // Again into the same folder: nothing replaced, the code says so.
    WriteFile(rar4 + "/test.txt", "changed by the user");
    EXPECT_EQ(rar.X(kFixtures + "/test_read_format_rar.rar", rar4), kMemberExists);
    EXPECT_EQ(ReadFile(rar4 + "/test.txt"), "changed by the user");
}

TEST(Rar, CheckAndRefusals) {
    RarLib rar;
    TempDir t;
    WriteFile(t / "fake.rar", "Rar! but not really");
    std::filesystem::copy_file(kFixtures + "/test_read_format_rar5_stored.rar", t / "renamed.zip");
    EXPECT_EQ(rar.Check(t / "fake.rar"), 0);
    EXPECT_EQ(rar.Check(t / "renamed.zip"), 1);
    EXPECT_EQ(rar.Check(t / "missing.rar"), 0);
    std::filesystem::create_directories(t / "out");
    EXPECT_EQ(rar.X(t / "fake.rar", t / "out"), kNotAnArchive);
    EXPECT_EQ(rar.lib.Call("Unrar", "-e  " + t / "renamed.zip" + " " + t / "out/" + " *"),
              kBadCommand);
    // A truncated archive: the damaged member is not left behind.
    std::string data = ReadFile(kFixtures + "/test_read_format_rar5_stored.rar");
    WriteFile(t / "cut.rar", data.substr(0, data.size() - 20));
    int32_t r = rar.X(t / "cut.rar", t / "out");
    EXPECT_NE(r, kOk);
    EXPECT_FALSE(std::filesystem::exists(t / "out/helloworld.txt"));
}

// The front libraries really need their engines: copied alone into a folder they cannot load.
TEST(Rar, FrontLibrariesNeedTheirEngines) {
    TempDir t;
    for (auto [front, engine] :
         {std::pair{"unrar32.so", "Unrar.so"}, std::pair{"zip32j.so", "ZIP32.so"}}) {
        std::string alone = t / (std::string("alone-") + front),
                    both = t / (std::string("both-") + front);
        std::filesystem::create_directories(alone);
        std::filesystem::create_directories(both);
        std::filesystem::copy_file(LibDir() + "/" + front, alone + "/" + front);
        std::filesystem::copy_file(LibDir() + "/" + front, both + "/" + front);
        std::filesystem::copy_file(LibDir() + "/" + engine, both + "/" + engine);
        void *h = dlopen((alone + "/" + front).c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_EQ(h, nullptr) << front;
        if (h)
            dlclose(h);
        h = dlopen((both + "/" + front).c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(h, nullptr) << front << ": " << dlerror();
        if (h)
            dlclose(h);
    }
}

// The hostile cases themselves are rows of the libraries' contract; here: the maker's archives
// are RAR archives by their structure, a plain one extracts, an encrypted one is refused.
TEST(Rar, MadeArchivesAreRarAndEncryptedOnesAreRefused) {
    RarLib rar;
    for (const char *name : {"plain", "dotdot", "abs", "linkabs", "linkout", "hardout"}) {
        TempDir t;
        auto made = Sh("python3 " + Quote(kRar5Maker) + " " + Quote(t / "h.rar") + " " + name +
                       " " + Quote(t / "victim"));
        ASSERT_EQ(made.status, 0) << made.out;
        EXPECT_EQ(rar.Check(t / "h.rar"), 1) << name;
        if (std::string(name) == "plain") {
            std::filesystem::create_directories(t / "out");
            EXPECT_EQ(rar.X(t / "h.rar", t / "out"), kOk);
            EXPECT_EQ(ReadFile(t / "out/good.txt"), "good");
        }
    }
    TempDir t;
    ASSERT_EQ(Sh("python3 " + Quote(kRar5Maker) + " " + Quote(t / "e.rar") + " encrypted").status,
              0);
    std::filesystem::create_directories(t / "out");
    EXPECT_EQ(rar.Check(t / "e.rar"),
              1); // a RAR archive, so the refusal below is what the user sees
    EXPECT_EQ(rar.X(t / "e.rar", t / "out"), kEncrypted);
    EXPECT_TRUE(std::filesystem::is_empty(t / "out"));
}
