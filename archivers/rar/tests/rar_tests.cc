// unrar32.so over Unrar.so, loaded as the core loads them; fixtures made by the real RAR tools,
// compared with what unar (an independent reader) extracts.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "archiver_test_kit.h"

using namespace archtest;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kOk = 0, kBadCommand = 0x101, kNotAnArchive = 0x202, kCorrupt = 0x203,
                  kEncrypted = 0x204, kUnsupported = 0x205, kMemberRefused = 0x301,
                  kMemberExists = 0x302;

// Writes small RAR5 archives (stored members, from the published RAR 5.0 block layout): the
// real tools cannot be run here, and hostile names need an archive made to order. unar and
// bsdtar read the plain one.
const std::string kRar5Maker = archtest::ReadFile(RAR5_MAKER);

const std::string kFixtures = FIXTURE_DIR;

// Extracts `archive` with unar (an independent reader) into `dir`; true when it succeeds.
bool Unar(const std::string &archive, const std::string &dir) {
    return Sh("unar -q -D -o " + Quote(dir) + " " + Quote(archive)).status == 0;
}

// What unar extracts from `archive`: every regular file with its bytes.
std::map<std::string, std::string> UnarTree(const std::string &archive, const std::string &dir) {
    EXPECT_TRUE(Unar(archive, dir)) << archive;
    return TreeContents(dir);
}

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

TEST(Rar, NamesTimesLinksAndExistingFiles) {
    RarLib rar;
    TempDir t;
    std::string out = t / "out";
    std::filesystem::create_directories(out);
    ASSERT_EQ(rar.X(kFixtures + "/test_read_format_rar5_unicode.rar", out), kOk);
    EXPECT_EQ(ReadFile(out + "/👋🌎.txt").size(), 13u);
    // The hard link is made from the member it names, the symlink as stored.
    struct stat a, b;
    ASSERT_EQ(stat((out + "/👋🌎.txt").c_str(), &a), 0);
    ASSERT_EQ(stat((out + "/Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(std::filesystem::read_symlink(out + "/𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt").string(), "👋🌎.txt");

    std::string times = t / "times";
    std::filesystem::create_directories(times);
    ASSERT_EQ(rar.X(kFixtures + "/rar5-times.rar", times), kOk);
    struct stat st;
    ASSERT_EQ(stat((times + "/stest1.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1307872413); // 2011-06-12 09:53:33 UTC, from the time record
    std::string sub = t / "sub";
    std::filesystem::create_directories(sub);
    ASSERT_EQ(rar.X(kFixtures + "/rar5-subdirs.rar", sub), kOk);
    ASSERT_EQ(stat((sub + "/sub/dir2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1595268104); // the folder's own time, not "now"
    EXPECT_EQ(ReadFile(sub + "/sub/üȵĩöḋè/file.txt").size(), 5u);

    // Again into the same folder: nothing replaced, the code says so.
    WriteFile(sub + "/sub/dir1/file1.txt", "changed by the user");
    EXPECT_EQ(rar.X(kFixtures + "/rar5-subdirs.rar", sub), kMemberExists);
    EXPECT_EQ(ReadFile(sub + "/sub/dir1/file1.txt"), "changed by the user");
    // The reason reaches a caller's output buffer too, not only standard error.
    std::string output(4096, '\0');
    const std::string line =
        "-x  " + Q(kFixtures + "/rar5-subdirs.rar") + " " + Q(sub + "/") + " *";
    EXPECT_EQ(rar.lib.Symbol<Library::Main>("Unrar")(0, line.c_str(), output.data(), 4096),
              kMemberExists);
    EXPECT_NE(output.find("sub/dir1/file1.txt"), std::string::npos) << output.c_str();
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

// A solid RAR5 stream from our own packer (checked by unar and bsdtar), with a file copy of a
// member in its middle.
TEST(Rar, SolidStreamAndACopyOfASolidMember) {
    RarLib rar;
    TempDir t;
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the solid stream test\n";
    WriteFile(t / "in/a.txt", text);
    WriteFile(t / "in/b.txt", text.substr(1000, 150000) + "b's own end");
    WriteFile(t / "in/c.txt", "c " + text.substr(0, 5000));
    std::string packer = Quote(RAR5_PACKER) + " --solid ";
    auto made = Sh("python3 " + packer + Quote(t / "s.rar") + " " + Quote(t / "in") + " " +
                   Quote(t / "in/a.txt") + " " + Quote(t / "in/b.txt") + " 'b2.txt=>b.txt' " +
                   Quote(t / "in/c.txt"));
    ASSERT_EQ(made.status, 0) << made.out;
    std::filesystem::create_directories(t / "out");
    ASSERT_EQ(rar.X(t / "s.rar", t / "out"), kOk);
    for (const char *f : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(ReadFile(t / ("out/" + std::string(f))), ReadFile(t / ("in/" + std::string(f))))
            << f;
    EXPECT_EQ(ReadFile(t / "out/b2.txt"), ReadFile(t / "in/b.txt"));
    // unar makes the copy a symbolic link to the member it names (and mis-decodes the member
    // after it): the copy's bytes are compared.
    Unar(t / "s.rar", t / "unar");
    EXPECT_TRUE(ReadFile(t / "unar/b2.txt") == ReadFile(t / "out/b2.txt"));
    // The same stream without the copy, as other readers see it.
    ASSERT_EQ(Sh("python3 " + packer + Quote(t / "p.rar") + " " + Quote(t / "in") + " " +
                 Quote(t / "in/a.txt") + " " + Quote(t / "in/b.txt") + " " + Quote(t / "in/c.txt"))
                  .status,
              0);
    std::filesystem::create_directories(t / "bsdtar");
    ASSERT_EQ(Sh("bsdtar -xf " + Quote(t / "p.rar") + " -C " + Quote(t / "bsdtar")).status, 0);
    EXPECT_EQ(Sh("diff -r " + Quote(t / "in") + " " + Quote(t / "bsdtar")).status, 0);
}

// A member longer than the window (8 MiB for the packer's 4 MiB dictionary): matches reach
// across the point where the window wraps.
TEST(Rar, MemberLongerThanTheWindow) {
    RarLib rar;
    TempDir t;
    std::string unit;
    for (int i = 0; unit.size() < 150000; ++i)
        unit += std::to_string(i * 2654435761u % 100003) + (i % 7 ? " " : "\n");
    std::string big;
    for (int i = 0; big.size() < (10u << 20); ++i)
        big += unit + std::to_string(i);
    WriteFile(t / "in/big.txt", big);
    auto made = Sh("python3 " + Quote(RAR5_PACKER) + " " + Quote(t / "w.rar") + " " +
                   Quote(t / "in") + " " + Quote(t / "in/big.txt"));
    ASSERT_EQ(made.status, 0) << made.out;
    std::filesystem::create_directories(t / "out");
    ASSERT_EQ(rar.X(t / "w.rar", t / "out"), kOk);
    EXPECT_TRUE(ReadFile(t / "out/big.txt") == big);
}

// A file copy is the file extracted for the member it names, copied in the target: RAR stores
// no data for it and the checksum of none. Never a file of the user's under that name.
TEST(Rar, FileCopyIsTheExtractedMembersBytes) {
    RarLib rar;
    TempDir t;
    ASSERT_EQ(Python(t.path(), kRar5Maker, Quote(t / "c.rar") + " copy").status, 0);
    MakeDirs(t / "out");
    EXPECT_EQ(rar.X(t / "c.rar", t / "out"), kOk);
    ASSERT_TRUE(Unar(t / "c.rar", t / "unar")); // the copy as a symbolic link, read through
    EXPECT_EQ(ReadFile(t / "out/c.txt"), ReadFile(t / "unar/c.txt"));
    EXPECT_EQ(ReadFile(t / "out/c.txt"), "good");
    EXPECT_FALSE(std::filesystem::is_symlink(t / "out/c.txt"));

    // The named member is not extracted (a file of the user's is there): no copy of that.
    WriteFile(t / "again/good.txt", "the user's own");
    std::string output(4096, '\0');
    const std::string line = "-x  " + Q(t / "c.rar") + " " + Q(t / "again/") + " *";
    EXPECT_EQ(rar.lib.Symbol<Library::Main>("Unrar")(0, line.c_str(), output.data(), 4096),
              kMemberExists);
    EXPECT_EQ(ReadFile(t / "again/good.txt"), "the user's own");
    EXPECT_FALSE(Exists(t / "again/c.txt"));
    EXPECT_NE(output.find("a copy of good.txt, which is not a file extracted here"),
              std::string::npos)
        << output.c_str();
    // Only the copy selected: its source is not extracted in this call either.
    MakeDirs(t / "alone");
    EXPECT_EQ(rar.X(t / "c.rar", t / "alone", "c.txt"), kMemberRefused);
    EXPECT_TRUE(ListDir(t / "alone").empty());
}

// RAR 2.x-4.x archives crafted from the format's description for what no fixture shows; what
// comes out is what unar extracts.
TEST(Rar, CraftedRar4ArchivesGiveWhatUnarGives) {
    RarLib rar;
    for (const char *c : {"owner20", "owner30", "ppmdsolid"}) {
        TempDir t;
        auto made = Sh("python3 " + Quote(RAR29_MAKER) + " " + Quote(t / "a.rar") + " " + c + " " +
                       Quote(kFixtures));
        ASSERT_EQ(made.status, 0) << made.out;
        MakeDirs(t / "out");
        EXPECT_EQ(rar.X(t / "a.rar", t / "out"), kOk) << c;
        auto ours = TreeContents(t / "out");
        EXPECT_EQ(ours, UnarTree(t / "a.rar", t / "unar")) << c;
        EXPECT_EQ(ours.size(), std::string(c) == "ppmdsolid" ? 3u : 2u) << c;
    }
    // The owner block's CRC is still checked: damaged names are a damaged archive.
    TempDir bad;
    ASSERT_EQ(
        Sh("python3 " + Quote(RAR29_MAKER) + " " + Quote(bad / "o.rar") + " owner20bad").status, 0);
    MakeDirs(bad / "out");
    EXPECT_EQ(rar.X(bad / "o.rar", bad / "out"), kCorrupt);
    EXPECT_FALSE(Exists(bad / "out/next.txt"));
    // Names outside the Basic Multilingual Plane, from surrogate pairs.
    TempDir t;
    ASSERT_EQ(Sh("python3 " + Quote(RAR29_MAKER) + " " + Quote(t / "p.rar") + " ppmdsolid " +
                 Quote(kFixtures))
                  .status,
              0);
    MakeDirs(t / "out");
    ASSERT_EQ(rar.X(t / "p.rar", t / "out"), kOk);
    EXPECT_EQ(ReadFile(t / "out/𝒮𝓎 script é.txt"), "test text document\r\n");
    EXPECT_EQ(ReadFile(t / "out/again 😀.html"), ReadFile(t / "out/𝐀𝐁 bold.html"));

    // A lone surrogate is no character: that member is refused by its name, the others come out.
    ASSERT_EQ(Sh("python3 " + Quote(RAR29_MAKER) + " " + Quote(t / "l.rar") + " lonehigh").status,
              0);
    MakeDirs(t / "lone");
    std::string output(4096, '\0');
    const std::string line = "-x  " + Q(t / "l.rar") + " " + Q(t / "lone/") + " *";
    EXPECT_EQ(rar.lib.Symbol<Library::Main>("Unrar")(0, line.c_str(), output.data(), 4096),
              kMemberRefused);
    EXPECT_EQ(ListDir(t / "lone"), std::vector<std::string>{"good.txt"});
    EXPECT_NE(output.find("bad?.txt: its Unicode name holds a lone UTF-16 surrogate"),
              std::string::npos)
        << output.c_str();
}

// File copies, a dictionary beyond memory refused for its member alone, BLAKE2sp checked.
TEST(Rar, FileCopiesAndDictionaryLimit) {
    RarLib rar;
    struct Case {
        const char *name;
        int32_t code;
        const char *copy; // content of c.txt, or nullptr when it must not exist
    } cases[] = {{"copy", kOk, "good"},
                 {"copymissing", kMemberRefused, nullptr},
                 {"hugedict", kUnsupported, nullptr},
                 {"blake", kOk, nullptr},
                 {"blakebad", kCorrupt, nullptr}};
    for (const auto &c : cases) {
        TempDir t;
        std::filesystem::create_directories(t / "out");
        ASSERT_EQ(Python(t.path(), kRar5Maker, Quote(t / "c.rar") + " " + c.name).status, 0);
        EXPECT_EQ(rar.X(t / "c.rar", t / "out"), c.code) << c.name;
        EXPECT_EQ(ReadFile(t / "out/good.txt"), "good") << c.name;
        if (std::string(c.name) == "blake")
            EXPECT_EQ(ReadFile(t / "out/c.txt").size(), 2100u);
        else if (c.copy)
            EXPECT_EQ(ReadFile(t / "out/c.txt"), c.copy) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(t / "out/c.txt")) << c.name;
    }
}

TEST(Rar, RefusesHostileMembersAndEncryptedArchives) {
    RarLib rar;
    struct Case {
        const char *name;
        int32_t code;
    } cases[] = {{"plain", kOk},
                 {"dotdot", kMemberRefused},
                 {"abs", kMemberRefused},
                 {"linkabs", kMemberRefused},
                 {"linkout", kMemberRefused},
                 {"hardout", kMemberRefused}};
    for (const auto &c : cases) {
        TempDir t;
        WriteFile(t / "victim/keep.txt", "mine");
        std::filesystem::create_directories(t / "out");
        auto made = Python(t.path(), kRar5Maker,
                           Quote(t / "h.rar") + " " + c.name + " " + Quote(t / "victim"));
        ASSERT_EQ(made.status, 0) << made.out;
        EXPECT_EQ(rar.Check(t / "h.rar"), 1) << c.name;
        auto before = Snapshot(t / "victim");
        EXPECT_EQ(rar.X(t / "h.rar", t / "out"), c.code) << c.name;
        EXPECT_EQ(Snapshot(t / "victim"), before) << c.name;
        EXPECT_EQ(ReadFile(t / "out/good.txt"), "good") << c.name;
        EXPECT_FALSE(std::filesystem::exists(t / "x.txt")) << c.name;
        EXPECT_FALSE(std::filesystem::is_symlink(t / "out/l")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(t / "out/h")) << c.name;
    }
    TempDir t;
    ASSERT_EQ(Python(t.path(), kRar5Maker, Quote(t / "e.rar") + " encrypted").status, 0);
    std::filesystem::create_directories(t / "out");
    EXPECT_EQ(rar.Check(t / "e.rar"),
              1); // a RAR archive, so the refusal below is what the user sees
    EXPECT_EQ(rar.X(t / "e.rar", t / "out"), kEncrypted);
    EXPECT_TRUE(std::filesystem::is_empty(t / "out"));
}
