// tar32.so loaded as the core loads it, checked with GNU tar, gzip, bzip2, bsdtar and Python.
#include <gtest/gtest.h>

#include "archiver_test_kit.h"

using namespace archtest;

namespace {

constexpr int32_t kOk = 0, kBadCommand = 0x101, kUnsupportedCommand = 0x102, kInputNotFound = 0x104,
                  kNotAnArchive = 0x202, kCorruptArchive = 0x203, kMemberRefused = 0x301,
                  kMemberExists = 0x302, kDiskFull = 0x303, kTargetNotFound = 0x305,
                  kArchiveExists = 0x401;

struct TarLib {
    Library lib{"tar32.so"};
    int32_t X(const std::string &archive, const std::string &base, const std::string &sel = "*") {
        return lib.Call("Tar", "-x  " + Q(archive) + " " + Q(base + "/") + " " + sel);
    }
    int32_t C(const std::string &sw, const std::string &archive, const std::string &base,
              const std::string &list) {
        return lib.Call("Tar", sw + "  " + Q(archive) + " " + Q(base + "/") + " @" + Q(list));
    }
    int32_t Type(const std::string &file) {
        return lib.Symbol<int32_t (*)(const char *)>("TarGetArchiveType")(file.c_str());
    }
};

void MakeSource(const std::string &src) {
    WriteFile(src + "/a.txt", std::string(30000, 'a'));
    WriteFile(src + "/b c.txt", "blank\n");
    WriteFile(src + "/docs/.hidden", "hidden\n");
    WriteFile(src + "/docs/日本語.txt", "nihongo\n");
    WriteFile(src + "/docs/sub/r.bin", Sh("head -c 200000 /dev/urandom").out);
    std::filesystem::create_directories(src + "/docs/empty");
    symlink("sub/r.bin", (src + "/docs/link").c_str());
    chmod((src + "/b c.txt").c_str(), 0751);
}

std::string Magic(const std::string &path) {
    return ReadFile(path).substr(0, 3);
}

} // namespace

// The compression follows the archive's name, with the core's switches (-z with .tar.bz2,
// -B with .tar.gz); each result is read back by the independent tools, byte for byte.
TEST(Tar, CreatesTarTgzTbzThatTheToolsRead) {
    TarLib tar;
    TempDir t("tar round trip");
    std::string src = t / "src";
    MakeSource(src);
    std::string list = MakeList(t.path(), {"a.txt", "b c.txt", "docs/*"});
    struct Case {
        const char *sw, *name, *check, *gnuFlag, *magic;
    } cases[] = {{"-c", "docs.tar", "true", "", "a.t"},
                 {"-c -z", "docs.tar.bz2", "bzip2 -t", "j", "BZh"},
                 {"-c -B", "docs.tar.gz", "gzip -t", "z", "\x1f\x8b\x08"},
                 {"-c -z", "swapped.tar.gz", "gzip -t", "z", "\x1f\x8b\x08"},
                 {"-c -B", "swapped.tar.bz2", "bzip2 -t", "j", "BZh"}};
    for (const auto &c : cases) {
        std::string archive = src + "/" + c.name;
        ASSERT_EQ(tar.C(c.sw, archive, src, list), kOk) << c.name;
        EXPECT_EQ(Magic(archive), c.magic) << c.name;
        EXPECT_EQ(Sh(std::string(c.check) + " " + Quote(archive)).status, 0) << c.name;
        EXPECT_NE(tar.Type(archive), 0) << c.name;
        std::string out = t / (std::string("gnu-") + c.name);
        std::filesystem::create_directories(out);
        auto r =
            Sh("tar -x" + std::string(c.gnuFlag) + "f " + Quote(archive) + " -C " + Quote(out));
        ASSERT_EQ(r.status, 0) << c.name << r.out;
        EXPECT_EQ(
            Sh("diff -r --no-dereference " + Quote(src + "/docs") + " " + Quote(out + "/docs"))
                .status,
            0)
            << c.name;
        EXPECT_EQ(ReadFile(out + "/b c.txt"), "blank\n");
        EXPECT_EQ(Sh("bsdtar -tf " + Quote(archive)).status, 0) << c.name;
    }
    auto py = Python(t.path(), R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    m = {i.name: i for i in t.getmembers()}
    assert m['docs/link'].issym() and m['docs/link'].linkname == 'sub/r.bin'
    assert m['docs/empty'].isdir() and oct(m['b c.txt'].mode) == '0o751'
    print(t.extractfile('docs/日本語.txt').read().decode(), end='')
)",
                     Quote(src + "/docs.tar.gz"));
    EXPECT_EQ(py.out, "nihongo\n");
    // Our extraction gives it all back.
    std::string out = t / "ours";
    std::filesystem::create_directories(out);
    ASSERT_EQ(tar.X(src + "/docs.tar.bz2", out), kOk);
    EXPECT_EQ(
        Sh("diff -r --no-dereference " + Quote(src + "/docs") + " " + Quote(out + "/docs")).status,
        0);
    struct stat st;
    ASSERT_EQ(stat((out + "/b c.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST(Tar, CreateNeverReplacesAndFailsCleanly) {
    TarLib tar;
    TempDir t;
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/x.tar.gz", "user's file");
    std::string list = MakeList(t.path(), {"a.txt"});
    auto before = Snapshot(t.path());
    EXPECT_EQ(tar.C("-c -B", t / "src/x.tar.gz", t / "src", list), kArchiveExists);
    EXPECT_EQ(tar.C("-c", t / "src/y.tar", t / "src", MakeList(t.path(), {"a.txt", "gone"})),
              kInputNotFound);
    EXPECT_EQ(tar.C("-c", t / "missing/y.tar", t / "src", list), kTargetNotFound);
    EXPECT_EQ(tar.C("-c -z", t / "src/y.zip", t / "src", list), kUnsupportedCommand);
    EXPECT_EQ(tar.lib.Call("Tar", "-c -x  " + t / "src/y.tar" + " " + t / "src/" + " @" + list),
              kBadCommand);
    MakeList(t.path(), {"a.txt"}); // same list content as before the calls
    EXPECT_EQ(Snapshot(t.path()), before);
}

TEST(Tar, ExtractsGnuTarArchivesAndLoneCompressedFiles) {
    TarLib tar;
    TempDir t;
    std::string src = t / "src";
    MakeSource(src);
    link((src + "/a.txt").c_str(), (src + "/hard.txt").c_str());
    ASSERT_EQ(
        Sh("cd " + Quote(src) +
           " && tar -czf ../g.tgz . && tar -cjf ../g.tar.bz2 . && tar --format=gnu -cf ../g.tar .")
            .status,
        0);
    for (const char *name : {"g.tgz", "g.tar.bz2", "g.tar"}) {
        std::string out = t / (std::string("o-") + name);
        std::filesystem::create_directories(out);
        ASSERT_EQ(tar.X(t / name, out), kOk) << name;
        EXPECT_EQ(Sh("diff -r --no-dereference " + Quote(src) + " " + Quote(out)).status, 0)
            << name;
        struct stat a, b;
        ASSERT_EQ(stat((out + "/hard.txt").c_str(), &a), 0);
        ASSERT_EQ(stat((out + "/a.txt").c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << name; // the hard link stays one
        ASSERT_EQ(stat((src + "/docs/sub/r.bin").c_str(), &a), 0);
        ASSERT_EQ(stat((out + "/docs/sub/r.bin").c_str(), &b), 0);
        EXPECT_EQ(a.st_mtime, b.st_mtime) << name;
    }
    // Lone .gz and .bz2: unpacked under the archive's name without its ending.
    WriteFile(t / "lone/notes.txt", "lone text\n");
    ASSERT_EQ(
        Sh("cd " + Quote(t / "lone") + " && gzip -k notes.txt && bzip2 -c notes.txt > other.bz2")
            .status,
        0);
    std::filesystem::create_directories(t / "lo");
    EXPECT_EQ(tar.X(t / "lone/notes.txt.gz", t / "lo"), kOk);
    EXPECT_EQ(tar.X(t / "lone/other.bz2", t / "lo"), kOk);
    EXPECT_EQ(ReadFile(t / "lo/notes.txt"), "lone text\n");
    EXPECT_EQ(ReadFile(t / "lo/other"), "lone text\n");
    EXPECT_EQ(tar.X(t / "lone/notes.txt.gz", t / "lo"), kMemberExists);
    EXPECT_EQ(ReadFile(t / "lo/notes.txt"), "lone text\n");
}

TEST(Tar, TypeCheckAcceptsOnlyWhatItCanUnpack) {
    TarLib tar;
    TempDir t;
    WriteFile(t / "src/a.txt", "some text that is not an archive\n");
    ASSERT_EQ(Sh("cd " + Quote(t / "src") +
                 " && tar -cf ../a.tar a.txt && gzip -c a.txt > ../a.txt.gz && gzip -c ../a.tar > "
                 "../tgz.bin && bzip2 -c a.txt > ../a.bz2 && zip -q ../a.zip a.txt")
                  .status,
              0);
    WriteFile(t / "plain.tar", "just text, named like a tar\n");
    WriteFile(t / "zero.tar", "");
    WriteFile(t / "random.gz", Sh("head -c 4096 /dev/urandom").out);
    WriteFile(t / "fake.arj", std::string("\x60\xEA") + std::string(100, 'x'));
    struct Case {
        const char *name;
        bool accepted;
    } cases[] = {{"a.tar", true},       {"a.txt.gz", true},   {"tgz.bin", true},
                 {"a.bz2", true},       {"plain.tar", false}, {"zero.tar", false},
                 {"random.gz", false},  {"fake.arj", false},  {"a.zip", false},
                 {"missing.tar", false}};
    for (const auto &c : cases)
        EXPECT_EQ(tar.Type(t / c.name) != 0, c.accepted) << c.name;
    std::filesystem::create_directories(t / "out");
    EXPECT_EQ(tar.X(t / "plain.tar", t / "out"), kNotAnArchive);
}

TEST(Tar, RefusesHostileMembersAndTouchesNothingOutside) {
    TarLib tar;
    const char *maker = R"(
import sys, tarfile, io
def add(t, name, data=b'evil', kind=tarfile.REGTYPE, link='', mode=0o644, size=None):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.mode = mode
    i.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
case, victim = sys.argv[2], sys.argv[3]
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    add(t, 'good.txt', b'good')
    if case == 'dotdot': add(t, '../victim/x.txt')
    if case == 'abs': add(t, victim + '/x.txt')
    if case == 'backslash': add(t, '..\\victim\\x.txt')
    if case == 'drive': add(t, 'C:\\victim\\x.txt')
    if case == 'linkabs': add(t, 'l', kind=tarfile.SYMTYPE, link=victim); add(t, 'l/x.txt')
    if case == 'linkout': add(t, 'l', kind=tarfile.SYMTYPE, link='../victim'); add(t, 'l/x.txt')
    if case == 'through': add(t, 'sub', kind=tarfile.DIRTYPE, mode=0o755); add(t, 'in', kind=tarfile.SYMTYPE, link='sub'); add(t, 'in/new.txt')
    if case == 'hardout': add(t, 'h', kind=tarfile.LNKTYPE, link=victim + '/keep.txt')
    if case == 'harddots': add(t, 'h', kind=tarfile.LNKTYPE, link='../victim/keep.txt')
    if case == 'hardold': add(t, 'h', kind=tarfile.LNKTYPE, link='old.txt')
    if case == 'fifo': add(t, 'pipe', kind=tarfile.FIFOTYPE)
    if case == 'chr': add(t, 'dev', kind=tarfile.CHRTYPE)
    if case == 'blk': add(t, 'blk', kind=tarfile.BLKTYPE)
    if case == 'dup': add(t, 'good.txt', b'second')
)";
    struct Case {
        const char *name;
        int32_t code;
    } cases[] = {
        {"dotdot", kMemberRefused},  {"abs", kMemberRefused},     {"backslash", kMemberRefused},
        {"drive", kMemberRefused},   {"linkabs", kMemberRefused}, {"linkout", kMemberRefused},
        {"through", kMemberRefused}, {"hardout", kMemberRefused}, {"harddots", kMemberRefused},
        {"hardold", kMemberRefused}, {"fifo", kMemberRefused},    {"chr", kMemberRefused},
        {"blk", kMemberRefused},     {"dup", kMemberRefused}};
    for (const auto &c : cases) {
        TempDir t;
        WriteFile(t / "victim/keep.txt", "mine");
        WriteFile(t / "out/old.txt", "was here"); // a file of the user's, not from the archive
        auto made =
            Python(t.path(), maker, Quote(t / "h.tar") + " " + c.name + " " + Quote(t / "victim"));
        ASSERT_EQ(made.status, 0) << made.out;
        auto before = Snapshot(t / "victim");
        EXPECT_EQ(tar.X(t / "h.tar", t / "out"), c.code) << c.name;
        EXPECT_EQ(Snapshot(t / "victim"), before) << c.name;
        EXPECT_EQ(ReadFile(t / "out/good.txt"), "good") << c.name;
        EXPECT_EQ(ReadFile(t / "out/old.txt"), "was here") << c.name;
        EXPECT_FALSE(std::filesystem::exists(t / "out/h")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(t / "out/sub/new.txt")) << c.name;
        for (auto &e : std::filesystem::recursive_directory_iterator(t / "out"))
            EXPECT_TRUE(e.is_regular_file() || e.is_directory() || e.is_symlink())
                << c.name << " " << e.path();
    }
}

TEST(Tar, SetuidDroppedExistingKeptLyingSizeReported) {
    TarLib tar;
    TempDir t;
    auto r = Python(t.path(), R"(
import sys, tarfile, io
with tarfile.open(sys.argv[1], 'w') as t:
    for name, mode in (('suid', 0o4755), ('mine.txt', 0o644), ('new.txt', 0o600)):
        i = tarfile.TarInfo(name); i.mode = mode; i.size = 4; t.addfile(i, io.BytesIO(b'data'))
# A member that declares more data than the archive holds.
ok = tarfile.TarInfo('ok.txt'); ok.size = 2
liar = tarfile.TarInfo('liar.bin'); liar.size = 5 << 20
with open(sys.argv[2], 'wb') as f:
    f.write(ok.tobuf() + b'ok'.ljust(512, b'\0') + liar.tobuf() + b'x' * 100000)
)",
                    Quote(t / "m.tar") + " " + Quote(t / "lie.tar"));
    ASSERT_EQ(r.status, 0) << r.out;
    WriteFile(t / "out/mine.txt", "user data");
    EXPECT_EQ(tar.X(t / "m.tar", t / "out"), kMemberExists);
    EXPECT_EQ(ReadFile(t / "out/mine.txt"), "user data");
    struct stat st;
    ASSERT_EQ(stat((t / "out/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((t / "out/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::filesystem::create_directories(t / "out2");
    EXPECT_EQ(tar.X(t / "lie.tar", t / "out2"), kCorruptArchive);
    EXPECT_EQ(ReadFile(t / "out2/ok.txt"), "ok");
    EXPECT_FALSE(std::filesystem::exists(t / "out2/liar.bin"));
}

TEST(Tar, FullFileSystemStopsAndRemovesThePartialFile) {
    TarLib tar;
    TempDir t;
    SmallFs fs("4m");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string small = fs.path();
    // A lone .gz declares no size: the check while writing must catch it.
    ASSERT_EQ(
        Sh("head -c 20000000 /dev/zero | tr '\\0' a | gzip -c > " + Quote(t / "bomb.gz")).status,
        0);
    EXPECT_EQ(tar.X(t / "bomb.gz", small), kDiskFull);
    EXPECT_TRUE(std::filesystem::is_empty(small));
    // Creation that does not fit: nothing left behind.
    WriteFile(t / "src/r.bin", Sh("head -c 6000000 /dev/urandom").out);
    EXPECT_EQ(tar.C("-c -B", small + "/r.tar.gz", t / "src", MakeList(t.path(), {"r.bin"})),
              kDiskFull);
    EXPECT_TRUE(std::filesystem::is_empty(small));
}
