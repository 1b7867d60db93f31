// tar32.so loaded as the core loads it, checked with GNU tar, gzip, bzip2, bsdtar and Python.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>

#include "archiver_test_kit.h"

using namespace archtest;

namespace {

constexpr int32_t kOk = 0, kBadCommand = 0x101, kUnsupportedCommand = 0x102, kInputNotFound = 0x104,
                  kNotAnArchive = 0x202, kCorruptArchive = 0x203, kMemberRefused = 0x301,
                  kMemberExists = 0x302, kDiskFull = 0x303, kTargetNotFound = 0x305,
                  kArchiveExists = 0x401;

// Builds the command strings the tests send to the library's Tar entry. The base folder gets its
// trailing slash here, so callers pass it without one; the selection goes in unquoted, as the
// default * shows.
struct TarLib {
    Library lib{"tar32.so"};
    int32_t X(const std::string &archive, const std::string &base, const std::string &sel = "*") {
        return lib.Call("Tar", "-x  " + Q(archive) + " " + Q(base + "/") + " " + sel);
    }
    // sw holds the command together with its optional switch, such as "-c -z"; the @ makes the
    // last argument a list file instead of a member name.
    int32_t C(const std::string &sw, const std::string &archive, const std::string &base,
              const std::string &list) {
        return lib.Call("Tar", sw + "  " + Q(archive) + " " + Q(base + "/") + " @" + Q(list));
    }
    // Returns 0 for a file the library does not take, 1 for a tar and 2 for a lone compressed
    // file.
    int32_t Type(const std::string &file) {
        return lib.Symbol<int32_t (*)(const char *)>("TarGetArchiveType")(file.c_str());
    }
};

// Three bytes tell the outputs apart: gzip and bzip2 have fixed signatures, while a plain tar
// starts with its first member's name, so a.txt gives "a.t". A shorter file just yields a shorter
// string.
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
    MakeSampleTree(src);
    std::string list = MakeList(t.path(), {"a.txt", "b c.txt", "docs/*"});
    // Each switch meets both compressed endings, so a library that followed the switch instead of
    // the name would fail the magic check in two rows. For the plain tar, the check is the shell's
    // true, which ignores its argument, and the empty gnuFlag leaves tar -xf.
    struct Case {
        const char *sw, *name, *check, *gnuFlag, *magic;
    } cases[] = {{"-c", "docs.tar", "true", "", "a.t"},
                 {"-c -z", "docs.tar.bz2", "bzip2 -t", "j", "BZh"},
                 {"-c -B", "docs.tar.gz", "gzip -t", "z", "\x1f\x8b\x08"},
                 {"-c -z", "swapped.tar.gz", "gzip -t", "z", "\x1f\x8b\x08"},
                 {"-c -B", "swapped.tar.bz2", "bzip2 -t", "j", "BZh"}};
    for (const auto &c : cases) {
        // The archives land inside the folder being packed. The list names only a.txt, b c.txt and
        // docs, so one round's archive does not end up in the next.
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
        // Only docs is compared, because src also collects the archives and would differ from out
        // at its top level.
        EXPECT_EQ(
            Sh("diff -r --no-dereference " + Quote(src + "/docs") + " " + Quote(out + "/docs"))
                .status,
            0)
            << c.name;
        EXPECT_EQ(ReadFile(out + "/b c.txt"), "blank in name\n");
        EXPECT_EQ(Sh("bsdtar -tf " + Quote(archive)).status, 0) << c.name;
    }
    // Looking members up by exact name also proves that they are stored relative to the base,
    // without a leading ./ or folder. The mode is checked here because diff does not compare
    // permissions.
    auto py = Python(t.path(), R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    m = {i.name: i for i in t.getmembers()}
    assert m['docs/link'].issym() and m['docs/link'].linkname == '../a.txt'
    assert m['docs/empty'].isdir() and oct(m['b c.txt'].mode) == '0o750'
    print(t.extractfile('docs/日本語.txt').read().decode(), end='')
)",
                     Quote(src + "/docs.tar.gz"));
    EXPECT_EQ(py.out, "nihongo\n");
    // Our own extraction giving it all back: a row of the libraries' contract.
}

// A creation killed outright (SIGKILL: no handler runs) while its archive grows leaves nothing
// in the archive's folder, whatever the compression.
TEST(Tar, KilledCreationLeavesNothing) {
    TarLib tar;
    TempDir t("tar kill");
    for (int i = 0; i < 2; ++i)
        WriteFile(t / ("src/part" + std::to_string(i) + ".bin"), MakeRandom(16 << 20, i));
    const std::string list = MakeList(t.path(), {"*"});
    for (const char *sw : {"-c", "-c -B", "-c -z"}) {
        const std::string out = t / ("out " + std::string(sw));
        MakeDirs(out);
        const std::string name = std::string(sw) == "-c"      ? "a.tar"
                                 : std::string(sw) == "-c -B" ? "a.tar.gz"
                                                              : "a.tar.bz2";
        const int status = StoppedWhen([&] { return tar.C(sw, out + "/" + name, t / "src", list); },
                                       [&](pid_t pid) { return WritingBelow(pid, out); }, SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(status)) << sw << ": ended before it could be killed";
        EXPECT_EQ(ListDir(out), std::vector<std::string>{}) << sw;
    }
}

TEST(Tar, CreateNeverReplacesAndFailsCleanly) {
    TarLib tar;
    TempDir t;
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/x.tar.gz", "user's file");
    std::string list = MakeList(t.path(), {"a.txt"});
    // Taken once the list file exists, since that lies in the same folder and would otherwise
    // count as a change.
    auto before = Snapshot(t.path());
    EXPECT_EQ(tar.C("-c -B", t / "src/x.tar.gz", t / "src", list), kArchiveExists);
    // An ending that names no compression is refused only because -z asks for one; with a bare -c
    // the same name would get a plain tar.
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
    MakeSampleTree(src);
    // A second name for a.txt makes tar store one of the two as a link entry without data, which
    // extraction has to turn back into a shared file.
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
        // Both paths lie in the same output folder, so equal inode numbers are enough to prove one
        // file; two separate copies would pass the diff above.
        struct stat a, b;
        ASSERT_EQ(stat((out + "/hard.txt").c_str(), &a), 0);
        ASSERT_EQ(stat((out + "/a.txt").c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << name; // the hard link stays one
        ASSERT_EQ(stat((src + "/docs/sub/r.bin").c_str(), &a), 0);
        ASSERT_EQ(stat((out + "/docs/sub/r.bin").c_str(), &b), 0);
        // Compared in whole seconds, which is what the GNU format's header keeps.
        EXPECT_EQ(a.st_mtime, b.st_mtime) << name;
    }
    // Lone .gz and .bz2: unpacked under the archive's name without its ending.
    WriteFile(t / "lone/notes.txt", "lone text\n");
    // bzip2 stores no file name, so "other" can come only from the archive's own name.
    ASSERT_EQ(
        Sh("cd " + Quote(t / "lone") + " && gzip -k notes.txt && bzip2 -c notes.txt > other.bz2")
            .status,
        0);
    std::filesystem::create_directories(t / "lo");
    EXPECT_EQ(tar.X(t / "lone/notes.txt.gz", t / "lo"), kOk);
    EXPECT_EQ(tar.X(t / "lone/other.bz2", t / "lo"), kOk);
    EXPECT_EQ(ReadFile(t / "lo/notes.txt"), "lone text\n");
    EXPECT_EQ(ReadFile(t / "lo/other"), "lone text\n");
    // A second run into the same folder meets the file from the first and must refuse it, leaving
    // its text as it was.
    EXPECT_EQ(tar.X(t / "lone/notes.txt.gz", t / "lo"), kMemberExists);
    EXPECT_EQ(ReadFile(t / "lo/notes.txt"), "lone text\n");
}

// tar names carry no encoding: files named in EUC-JP or code page 932 on disk, packed by GNU tar
// and bsdtar, come out under their own names, the encoding judged over all the archive's names
// (one name alone may be valid in several: "ﾃｽ" in 932 is "ý" in UTF-8, EUC-JP kana are 932
// kana too).
TEST(Tar, LegacyNamesAreJudgedOverTheWholeArchive) {
    struct Case {
        const char *charset; // Python's codec
        std::vector<std::string> names;
    } cases[] = {
        {"euc_jp", {"日本語.txt", "フォルダ/中身.txt", "あいう.txt"}},
        {"euc_jp", {"あいう.txt", "かなです.txt"}}, // valid in 932 as well
        {"cp932", {"日本語.txt", "ﾃｽ.txt", "表/x.txt"}},
    };
    TarLib tar;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + c.names[0] + " " + c.names[1]);
        TempDir t;
        std::string list;
        for (const std::string &n : c.names)
            list += " " + Quote(n);
        auto made = Python(t.path(), R"(
import os, sys
for name in sys.argv[3:]:
    path = os.path.join(sys.argv[1], name).encode(sys.argv[2])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(name.encode())
)",
                           Quote(t / "src") + " " + c.charset + list);
        ASSERT_EQ(made.status, 0) << made.out;
        ASSERT_EQ(Sh("cd " + Quote(t / "src") +
                     " && tar -cf ../gnu.tar * && tar -czf ../gnu.tgz * && bsdtar --format=ustar "
                     "-cf ../ustar.tar *")
                      .status,
                  0);
        for (const char *archive : {"gnu.tar", "gnu.tgz", "ustar.tar"}) {
            const std::string out = t / (std::string("x-") + archive);
            MakeDirs(out);
            EXPECT_EQ(tar.X(t / archive, out), kOk) << archive;
            for (const std::string &n : c.names)
                EXPECT_EQ(ReadFile(out + "/" + n), n) << archive;
        }
    }
}

// A lone .bz2 of several blocks (bzip2's one stream, lbzip2's) is decoded on every core like a
// .tbz, under the archive's name without its ending; one damaged past its first block is a
// clean kCorruptArchive and leaves no file.
TEST(Tar, LargeLoneBzip2FilesAreReadExactlyAndDamageLeavesNothing) {
    TarLib tar;
    TempDir t;
    std::string text;
    // Grows the text to at least 3,145,728 bytes, more than three of the 900,000-byte blocks bzip2
    // -9 uses. The multiplier scatters the numbers (0, 7919, 15838, and 2944 at i = 13), and none
    // repeats within 100003 lines.
    for (int i = 0; text.size() < (3u << 20); ++i)
        text += "entry " + std::to_string(i * 7919 % 100003) + " of a long log\n";
    WriteFile(t / "log.txt", text);
    ASSERT_EQ(Sh("cd " + Quote(t.path()) +
                 " && bzip2 -9 -c log.txt > one.log.bz2 && lbzip2 -9 -n2 -c log.txt > lb.log.bz2")
                  .status,
              0);
    for (const char *name : {"one.log", "lb.log"}) {
        std::string out = t / (std::string("o-") + name);
        std::filesystem::create_directories(out);
        ASSERT_EQ(tar.X(t / (std::string(name) + ".bz2"), out), kOk) << name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(ReadFile(out + "/" + name) == text) << name;
    }
    std::string bad = ReadFile(t / "one.log.bz2");
    // XOR with a nonzero value is sure to change the byte. Three quarters of the way in, earlier
    // blocks are still sound, so output may already have been written when the damage is found.
    bad[bad.size() * 3 / 4] = static_cast<char>(bad[bad.size() * 3 / 4] ^ 0x21);
    WriteFile(t / "bad.log.bz2", bad);
    std::filesystem::create_directories(t / "o-bad");
    EXPECT_EQ(tar.X(t / "bad.log.bz2", t / "o-bad"), kCorruptArchive);
    EXPECT_TRUE(std::filesystem::is_empty(t / "o-bad"));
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
    // The content decides, not the name: tgz.bin is a gzipped tar and passes, while plain.tar is
    // text and fails. zero.tar is refused although the reader has the empty format enabled, and
    // a.zip although it is a sound archive of another kind.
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
    // Extraction has to agree with the type check and report an error instead of unpacking the
    // text as a raw file.
    EXPECT_EQ(tar.X(t / "plain.tar", t / "out"), kNotAnArchive);
}

TEST(Tar, FullFileSystemStopsAndRemovesThePartialFile) {
    TarLib tar;
    TempDir t;
    SmallFs fs("4m");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string &small = fs.path();
    // A lone .gz declares no size: the check while writing must catch it.
    ASSERT_EQ(
        Sh("head -c 20000000 /dev/zero | tr '\\0' a | gzip -c > " + Quote(t / "bomb.gz")).status,
        0);
    EXPECT_EQ(tar.X(t / "bomb.gz", small), kDiskFull);
    EXPECT_TRUE(std::filesystem::is_empty(small));
}

// What libarchive reads well beside tar: tar in zstd, compress, lz4, lzip and lzma; those
// streams alone; 7z, ISO 9660 (Joliet and Rock Ridge) and cpio, each made here by its own tool,
// recognised by content whatever its name and read back exactly.
TEST(Tar, ReadsOtherCompressionsAndArchiveFormatsMadeByTheirTools) {
    TarLib tar;
    TempDir t;
    std::string src = t / "src";
    MakeSampleTree(src);
    WriteFile(src + "/日本語/名前.txt", "japanese name\n");
    const std::string in = "cd " + Quote(src) + " && ";
    struct Case {
        const char *archive, *make;
    } cases[] = {
        {"t.tar.zst", "tar -cf - . | zstd -q -o ../t.tar.zst"},
        {"t.tar.Z", "tar -cf - . | compress -c -f > ../t.tar.Z"},
        {"t.tar.lz4", "tar -cf - . | lz4 -q > ../t.tar.lz4"},
        {"t.tar.lz", "tar -cf - . | lzip -c > ../t.tar.lz"},
        {"t.tar.lzma", "tar -cf - . | lzma -c > ../t.tar.lzma"},
        {"t.7z", "7zz a -bd -snl ../t.7z . >/dev/null"},
        {"t-ppmd.7z", "7zz a -bd -snl -m0=PPMd ../t-ppmd.7z . >/dev/null"},
        {"t-bcj2.7z", "7zz a -bd -snl -m0=BCJ2 -m1=LZMA:d20 -m2=LZMA:d20 -m3=LZMA:d20 "
                      "-mb0:1 -mb0s1:2 -mb0s2:3 ../t-bcj2.7z . >/dev/null"},
        {"t.iso", "xorriso -as mkisofs -quiet -J -R -o ../t.iso . 2>/dev/null"},
        {"t.cpio", "find . -mindepth 1 | cpio --quiet -o -H newc > ../t.cpio"},
        {"t-odc.bin", "find . -mindepth 1 | cpio --quiet -o -H odc > ../t-odc.bin"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Sh(in + c.make).status, 0) << c.archive;
        EXPECT_NE(tar.Type(t / c.archive), 0) << c.archive;
        std::string out = t / (std::string("o-") + c.archive);
        std::filesystem::create_directories(out);
        ASSERT_EQ(tar.X(t / c.archive, out), kOk) << c.archive;
        EXPECT_EQ(CompareTrees(src, out), "") << c.archive;
    }
    // A lone stream unpacks under the archive's name without its ending.
    WriteFile(t / "lone/notes.txt", "lone text\n");
    ASSERT_EQ(
        Sh("cd " + Quote(t / "lone") +
           " && zstd -q notes.txt -o n1.txt.zst && compress -c -f notes.txt > n2.txt.Z && lz4 "
           "-q notes.txt n3.txt.lz4 && lzip -c notes.txt > n4.txt.lz")
            .status,
        0);
    std::filesystem::create_directories(t / "lo");
    for (const char *name : {"n1.txt.zst", "n2.txt.Z", "n3.txt.lz4", "n4.txt.lz"}) {
        std::string lone = t / "lone/" + name;
        EXPECT_NE(tar.Type(lone), 0) << name;
        ASSERT_EQ(tar.X(lone, t / "lo"), kOk) << name;
        std::string plain = std::string(name).substr(0, std::string(name).rfind('.'));
        EXPECT_EQ(ReadFile(t / "lo/" + plain), "lone text\n") << name;
    }
}

// The same rules hold for the other formats: a cpio whose names climb out of the folder or are
// absolute, and a 7z of the same, write nothing outside it.
TEST(Tar, OtherFormatsKeepEveryExtractionRule) {
    TarLib tar;
    TempDir t;
    // newc cpio written by hand: the tool itself would refuse to store such names.
    std::string cpio;
    auto add = [&cpio](const std::string &name, const std::string &data, unsigned mode) {
        char head[111];
        std::snprintf(head, sizeof head,
                      "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", 1u, mode, 0u,
                      0u, 1u, 0u, static_cast<unsigned>(data.size()), 0u, 0u, 0u, 0u,
                      static_cast<unsigned>(name.size() + 1), 0u);
        cpio += std::string(head, 110) + name + '\0';
        cpio.resize((cpio.size() + 3) & ~size_t{3}, '\0');
        cpio += data;
        cpio.resize((cpio.size() + 3) & ~size_t{3}, '\0');
    };
    add("../evil.txt", "out\n", 0100644);
    add("/tmp/abs-evil.txt", "out\n", 0100644);
    add("up", "..", 0120777);
    add("up/through.txt", "out\n", 0100644);
    add("good.txt", "in\n", 0100644);
    add("TRAILER!!!", "", 0);
    WriteFile(t / "h.cpio", cpio);
    std::filesystem::create_directories(t / "o");
    EXPECT_NE(tar.Type(t / "h.cpio"), 0);
    EXPECT_EQ(tar.X(t / "h.cpio", t / "o"), kMemberRefused);
    EXPECT_FALSE(Exists(t / "evil.txt"));
    EXPECT_FALSE(Exists(t / "through.txt"));
    EXPECT_EQ(ReadFile(t / "o/good.txt"), "in\n");
    // The refused link leaves "up" to the next member: a real folder inside.
    std::vector<std::string> placed = ListDir(t / "o");
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, (std::vector<std::string>{"good.txt", "up"}));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(t / "o/up")));
}

// xar, written from the format's description (no tool here makes one): read by content whatever
// its name, folders and all, and a member that climbs out is refused while the rest comes out.
TEST(Tar, ReadsXarAndKeepsItsMembersInside) {
    TarLib tar;
    TempDir t;
    ASSERT_EQ(Sh("python3 " + Quote(MAKE_XAR) + " " + Quote(t / "a.bin") +
                 " a.txt=first docs/ docs/b.txt=second 日本/名前.txt=japanese")
                  .status,
              0);
    EXPECT_EQ(tar.Type(t / "a.bin"), 3);
    std::filesystem::create_directories(t / "o");
    ASSERT_EQ(tar.X(t / "a.bin", t / "o"), kOk);
    EXPECT_EQ(ReadFile(t / "o/a.txt"), "first");
    EXPECT_EQ(ReadFile(t / "o/docs/b.txt"), "second");
    EXPECT_EQ(ReadFile(t / "o/日本/名前.txt"), "japanese");

    ASSERT_EQ(
        Sh("python3 " + Quote(MAKE_XAR) + " " + Quote(t / "h.xar") + " ../evil.txt=out good.txt=in")
            .status,
        0);
    std::filesystem::create_directories(t / "h");
    EXPECT_EQ(tar.X(t / "h.xar", t / "h"), kMemberRefused);
    EXPECT_FALSE(Exists(t / "evil.txt"));
    EXPECT_EQ(ReadFile(t / "h/good.txt"), "in");
}
