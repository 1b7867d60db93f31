// Bga32.so loaded as the program loads it: archives it writes are read back
// by an independent decoder (bga_verify.py: Python's zlib and bz2 on each
// record's data, checksums recomputed), updates keep members byte for byte,
// hostile records are refused with their codes.
#include "bga_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iconv.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace brenvik::bga::testing {
namespace {

// Meant for names the code page holds. Twice the UTF-8 length is ample room, and what iconv leaves
// unused is cut off: 日本語.txt is 13 bytes of UTF-8, gets 26 bytes of room, uses 10 and leaves 16.
std::string ToCp932(const std::string &utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string out(utf8.size() * 2, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char *o = out.data();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// A path on a command line, quoted as the program quotes it.
std::string Arg(const std::string &path) {
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

// One record as bga_verify.py prints it: the numbers in the order Records reads them, then the
// name, which takes the rest of the line.
struct Line {
    std::string method;
    int compressed = 0;
    uint64_t original = 0, size = 0, offset = 0, end = 0;
    int attributes = 0;
    std::string name;
};

// bga_verify.py's lines; fails the test when it finds a fault.
std::vector<Line> Records(const std::string &archive, const std::string &out = "") {
    std::string text;
    const int status = Verify(archive, &text, out);
    // Not fatal: the lines printed so far are still parsed and returned, so callers also check how
    // many they got.
    EXPECT_EQ(status, 0) << text;
    std::vector<Line> lines;
    std::istringstream in(text);
    Line l;
    while (in >> l.method >> l.compressed >> l.original >> l.size >> l.attributes >> l.offset >>
           l.end) {
        // Skips the one separator after the numbers; getline then takes the name whole, with any
        // spaces in it, as in "my docs".
        in.get();
        std::getline(in, l.name);
        lines.push_back(l);
    }
    return lines;
}

// The first line of that name, or nullptr. The pointer goes into `lines`, so it is valid as long
// as that vector is kept unchanged.
const Line *Find(const std::vector<Line> &lines, const std::string &name) {
    for (const Line &l : lines)
        if (l.name == name)
            return &l;
    return nullptr;
}

// Japanese names that code page 932 holds (one with 0x5C as a second byte),
// one it does not hold, one whose CP932 bytes would read as UTF-8; an empty
// file, an empty folder, text and random data.
void MakeTree(const std::string &root) {
    MakeDirs(root + "/docs/sub");
    MakeDirs(root + "/void");
    MakeDirs(root + "/my docs");
    WriteFile(root + "/a.txt", MakeText(300000, 1));
    WriteFile(root + "/rand.bin", MakeRandom(200000, 2));
    WriteFile(root + "/docs/日本語.txt", MakeText(9000, 3));
    WriteFile(root + "/docs/😀.txt", "smile\n");
    // These two half-width letters are the bytes C3 BD in CP932, which are also valid UTF-8 for
    // another letter. A reader that tries UTF-8 first would get the wrong name, so the test
    // expects this one to be written as UTF-8.
    WriteFile(root + "/docs/ﾃｽ.txt", "half-width\n");
    WriteFile(root + "/docs/sub/empty.bin", "");
    // The first letter is 83 5C in CP932, and 5C is also the backslash that separates folders in a
    // record. Splitting such a name byte by byte would cut the letter in two.
    WriteFile(root + "/my docs/ソース.txt", MakeText(5000, 4));
    WriteFile(root + "/ro.txt", "read only\n");
    chmod((root + "/ro.txt").c_str(), 0444);
}

// Names are relative to the base folder of the command line. The entry with a space is quoted, and
// the empty folder is listed by its own name because no file inside could bring it in.
const char kList[] = "a.txt\r\nro.txt\r\nrand.bin\r\ndocs/*\r\nvoid\r\n\"my docs/*\"\r\n";

// The base gets a trailing slash and the list file a leading @. The slash goes inside the quotes
// when the base holds a space.
std::string AddLine(const std::string &archive, const std::string &base, const std::string &list) {
    return "a -a -r  " + Arg(archive) + " " + Arg(base + "/") + " @" + Arg(list);
}

// The parameter is the archive's ending, which also selects the method the records must carry.
class RoundTrip : public ::testing::TestWithParam<const char *> {};

TEST_P(RoundTrip, EveryRecordDecodesIndependentlyToTheFilesPacked) {
    const std::string ending = GetParam();
    const std::string method = ending == "gza" ? "GZIP" : "BZ2";
    TempDir w;
    MakeTree(w / "in");
    MakeDirs(w / "x");
    WriteFile(w / "list", kList);
    Bga32 lib;
    const std::string archive = w / ("out." + ending);
    ASSERT_EQ(lib.Run(AddLine(archive, w / "in", w / "list")), 0);

    // The separate decoder comes before the library's own extraction, so a mistake that the
    // library's writer and reader share cannot pass unnoticed.
    const std::vector<Line> lines = Records(archive, w / "py");
    EXPECT_EQ(CompareTrees(w / "in", w / "py"), "");
    // Eight files and four folders: docs, docs/sub, void and "my docs" count as records beside the
    // files in them.
    ASSERT_EQ(lines.size(), 12u);
    for (const Line &l : lines)
        EXPECT_EQ(l.method, method) << l.name;
    EXPECT_EQ(Find(lines, "a.txt")->compressed, 1);
    EXPECT_EQ(Find(lines, "rand.bin")->compressed, 0) << "data that does not shrink is stored";
    // A stored record's data is the file itself, so its size in the archive is the 200000 bytes of
    // the original.
    EXPECT_EQ(Find(lines, "rand.bin")->size, 200000u);
    EXPECT_EQ(Find(lines, "docs/sub/empty.bin")->original, 0u);
    EXPECT_EQ(Find(lines, "void")->attributes, 0x10);
    EXPECT_EQ(Find(lines, "a.txt")->attributes, 0x20);
    // 0x20 as for a.txt, plus the DOS read-only bit 0x01 for the file made with mode 0444.
    EXPECT_EQ(Find(lines, "ro.txt")->attributes, 0x21);

    // CP932 where it holds the name safely, UTF-8 otherwise.
    const std::string bytes = ReadFile(archive);
    // Names stand uncompressed in the headers, so the raw archive can be searched for them. The
    // folder part is joined with a backslash, whatever the separator on disk.
    EXPECT_NE(bytes.find("docs\\" + ToCp932("日本語.txt")), std::string::npos);
    EXPECT_NE(bytes.find("my docs\\" + ToCp932("ソース.txt")), std::string::npos);
    EXPECT_NE(bytes.find("😀.txt"), std::string::npos);
    EXPECT_NE(bytes.find("ﾃｽ.txt"), std::string::npos);

    ASSERT_EQ(lib.Run("x -a -r  " + Arg(archive) + " " + Arg(w / "x") + "/ *"), 0);
    EXPECT_EQ(CompareTrees(w / "in", w / "x"), "");
    struct stat src, got;
    ASSERT_EQ(stat((w / "in/a.txt").c_str(), &src), 0);
    ASSERT_EQ(stat((w / "x/a.txt").c_str(), &got), 0);
    EXPECT_LE(std::abs(src.st_mtime - got.st_mtime), 2) << "DOS time keeps two-second steps";
    ASSERT_EQ(stat((w / "x/ro.txt").c_str(), &got), 0);
    EXPECT_EQ(got.st_mode & 0222, 0u) << "read-only comes back read-only";
    MakeDirs(w / "one");
    // This selection holds a space and has no quotes, so the library has to take it as one pattern
    // for the member to come out.
    ASSERT_EQ(lib.Run("x -a -r  " + Arg(archive) + " " + Arg(w / "one") + "/ my docs/*"), 0);
    EXPECT_EQ(CompareTrees(w / "in/my docs", w / "one/my docs"), "");

    // The return value tells the kind: 1 for GZA, 2 for BZA, and 0 for a file that is neither (see
    // the Check test).
    EXPECT_EQ(lib.Check(archive), ending == "gza" ? 1 : 2);
    EXPECT_EQ(lib.Run("t " + Arg(archive) + " /"), 0);
    std::string listing;
    EXPECT_EQ(lib.Run("l " + Arg(archive) + " /", &listing), 0);
    // The listing gives names in UTF-8 with forward slashes, however the record stores them, and
    // marks a folder with a slash at its end.
    for (const char *name : {"a.txt", "docs/日本語.txt", "my docs/ソース.txt", "void/"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
}

INSTANTIATE_TEST_SUITE_P(Bga, RoundTrip, ::testing::Values("gza", "bza"));

// Members are compressed on workers, a large one in blocks: the archive must not depend on how
// many there are, and each record's data must still be one stream (bga_verify.py refuses
// anything after a stream's end). Hundreds of small files span several batches; the large text
// spans several bzip2 blocks and many deflate blocks; the random files do not shrink and are
// stored, one of them large enough to be given up part way.
class Threads : public ::testing::TestWithParam<const char *> {
protected:
    // Runs even when an ASSERT leaves the test early, so the thread count does not leak into later
    // tests of the same process.
    ~Threads() override { unsetenv("BRENVIK_THREADS"); }
};

TEST_P(Threads, TheArchiveIsTheSameBytesWhateverTheThreadCount) {
    const std::string ending = GetParam();
    TempDir w;
    for (int i = 0; i < 600; ++i) {
        const std::string folder = w / ("in/d" + std::to_string(i % 7));
        // The first seven values of i name seven different folders, d0 to d6, so each is made just
        // before its first file.
        if (i < 7)
            MakeDirs(folder);
        WriteFile(folder + "/f" + std::to_string(i) + ".txt",
                  MakeText(static_cast<size_t>(50 + i * 37 % 9000), static_cast<uint32_t>(i)));
    }
    MakeDirs(w / "in/empty");
    WriteFile(w / "in/big.txt", MakeText(3'100'000, 11));
    WriteFile(w / "in/edge.txt", MakeText(ending == "gza" ? 131072 : 899981, 12));
    WriteFile(w / "in/rand.bin", MakeRandom(2'500'000, 13));
    WriteFile(w / "in/rand-small.bin", MakeRandom(150'000, 14));
    WriteFile(w / "list", "*\r\n");
    Bga32 lib;
    std::string first;
    // The first round sets the bytes that the later ones must match. The separate decoder
    // therefore runs once: an archive equal to the first needs no decoding of its own.
    for (int threads : {1, 2, 7}) {
        // The library stays loaded through all three rounds, so a count read once at load would
        // make the rounds alike and the comparison empty.
        setenv("BRENVIK_THREADS", std::to_string(threads).c_str(), 1);
        const std::string archive = w / ("t" + std::to_string(threads) + "." + ending);
        ASSERT_EQ(lib.Run(AddLine(archive, w / "in", w / "list")), 0);
        const std::string bytes = ReadFile(archive);
        if (first.empty()) {
            first = bytes;
            const std::vector<Line> lines = Records(archive, w / "py");
            EXPECT_EQ(CompareTrees(w / "in", w / "py"), "");
            // 600 small files, the folders d0 to d6, the folder "empty" and the four files written
            // after it.
            ASSERT_EQ(lines.size(), 600u + 7 + 1 + 4);
            EXPECT_EQ(Find(lines, "big.txt")->compressed, 1);
            EXPECT_EQ(Find(lines, "rand.bin")->compressed, 0);
            EXPECT_EQ(Find(lines, "rand-small.bin")->compressed, 0);
        } else {
            // Compared as a bool, because EXPECT_EQ would print megabytes of binary data on a
            // mismatch.
            EXPECT_TRUE(bytes == first) << threads << " threads gave other bytes";
        }
        // A new folder for each round, so files left by an earlier one cannot hide a member that
        // was not extracted. The thread count set above holds for this extraction too.
        const std::string out = w / ("x" + std::to_string(threads));
        MakeDirs(out);
        ASSERT_EQ(lib.Run("x -a -r  " + Arg(archive) + " " + Arg(out) + "/ *"), 0);
        EXPECT_EQ(CompareTrees(w / "in", out), "") << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Bga, Threads, ::testing::Values("gza", "bza"));

// The second list leaves out a.txt, so its record can come only from the old archive. b.txt is on
// both lists and must end up there once, in its new version, and c.txt is new.
TEST(Update, ReplacesMembersOfTheSameNameAndKeepsTheOthersByteForByte) {
    TempDir w;
    MakeDirs(w / "in");
    WriteFile(w / "in/a.txt", MakeText(50000, 5));
    WriteFile(w / "in/b.txt", MakeText(40000, 6));
    WriteFile(w / "l1", "a.txt\r\nb.txt\r\n");
    Bga32 lib;
    const std::string archive = w / "u.gza";
    ASSERT_EQ(lib.Run(AddLine(archive, w / "in", w / "l1")), 0);
    const std::string before = ReadFile(archive);
    const std::vector<Line> old = Records(archive);
    ASSERT_EQ(old.size(), 2u);

    WriteFile(w / "in/b.txt", "b, second version\n");
    WriteFile(w / "in/c.txt", MakeText(30000, 7));
    WriteFile(w / "l2", "b.txt\r\nc.txt\r\n");
    ASSERT_EQ(lib.Run(AddLine(archive, w / "in", w / "l2")), 0);
    const std::vector<Line> now = Records(archive, w / "py");
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0].name, "a.txt");
    EXPECT_EQ(now[1].name, "b.txt");
    EXPECT_EQ(now[2].name, "c.txt");
    const std::string after = ReadFile(archive);
    // The first record starts at offset 0, so its end is also its length. The whole record is
    // compared, header and data: compressing a.txt again, or rewriting its date, could show up
    // here.
    EXPECT_EQ(after.substr(0, now[0].end), before.substr(old[0].offset, old[0].end));
    // Decoding everything also shows that b.txt now holds its second version, which the name check
    // above cannot tell.
    EXPECT_EQ(CompareTrees(w / "in", w / "py"), "");
    // That it keeps the archive's mode is a property of every library (kit/tests/contract_test).
}

TEST(Update, AnExistingFileThatIsNoArchiveOrIsDamagedIsLeftAsItIs) {
    TempDir w;
    WriteFile(w / "a.txt", "text\n");
    WriteFile(w / "list", "a.txt\r\n");
    // This record is sound in spite of its name; the copy below is the damaged one. Damage in the
    // second record means that checking the first alone is not enough to accept the old archive.
    RawRecord bad = DeflateRecord("", "x.txt", MakeText(1000, 8));
    RawRecord second = bad;
    second.setChecksum = true;
    // Cannot be the true sum by chance: the summed header is 24 bytes of fields and 5 of name, at
    // most 29 * 255 = 7395.
    second.checksum = 12345;
    struct Case {
        std::string content;
        int32_t code;
    } cases[] = {
        {"plain text, no archive at all\n", 0x202},
        {EncodeRecord(bad) + EncodeRecord(second), 0x402},
    };
    Bga32 lib;
    for (const Case &c : cases) {
        WriteFile(w / "old.gza", c.content);
        EXPECT_EQ(lib.Run(AddLine(w / "old.gza", w.path(), w / "list")), c.code);
        EXPECT_EQ(ReadFile(w / "old.gza"), c.content);
        // The three entries are a.txt, list and old.gza.
        EXPECT_EQ(std::distance(fs::directory_iterator(w.path()), fs::directory_iterator()), 3)
            << "no temporary file left behind";
    }
}

// In the command lines W stands for the temporary folder, A for the archive to be made and @L for
// the list file; the loop puts the real paths in. All cases share one folder, so anything that one
// leaves behind also fails those after it.
TEST(Commands, WhatCannotBeDoneIsRefusedWithItsCodeAndNothingIsWritten) {
    TempDir w;
    WriteFile(w / "a.txt", "text\n");
    fs::create_symlink("a.txt", w / "link");
    // A legal file name here, but a record uses the backslash between folders, so the name would
    // come back as a folder and a file.
    WriteFile(w / "back\\slash", "x");
    {
        // A sparse file of 4 GiB: a record's sizes cannot hold it.
        const std::string big = w / "big.bin";
        WriteFile(big, "");
        // The sizes in a record have 32 bits, so the largest is 4294967295, one byte less than
        // this file. Being sparse, it takes almost no disk space.
        ASSERT_EQ(truncate(big.c_str(), 4LL << 30), 0);
    }
    struct Case {
        std::string line, list;
        int32_t code;
    } cases[] = {
        {"a -a -r -z  A W/ @L", "a.txt", 0x101},
        {"q -a -r  A W/ @L", "a.txt", 0x101},
        {"s A W/ ", "", 0x201}, // the self-extracting step of a missing archive
        {"a -a -r  W/out.zip W/ @L", "a.txt", 0x102},
        {"a -a -r  A W/ @L", "link", 0x104},
        {"a -a -r  A W/ @L", "big.bin", 0x104},
        {"a -a -r  A W/ @L", "a.txt\r\nmissing.txt", 0x104},
        {"a -a -r  A W/ @L", "back\\slash", 0x104},
        {"a -a -r  A W/ @L", "../a.txt", 0x103},
        {"x -a -r  W/none.gza W/ *", "", 0x201},
    };
    Bga32 lib;
    for (const Case &c : cases) {
        // Written for the cases without a list as well, so that the folder holds the same five
        // entries in each round.
        WriteFile(w / "L", c.list + "\r\n");
        std::string line = c.line;
        // Replaces the W and keeps the slash, then goes on behind the inserted path, so that a
        // "W/" inside the path itself is not replaced again.
        for (size_t at = 0; (at = line.find("W/", at)) != std::string::npos; at += w.path().size())
            line.replace(at, 1, w.path());
        if (size_t at = line.find(" A "); at != std::string::npos)
            line.replace(at + 1, 1, w / "out.gza");
        if (size_t at = line.find("@L"); at != std::string::npos)
            line.replace(at + 1, 1, w / "L");
        EXPECT_EQ(lib.Run(line), c.code) << line;
        EXPECT_FALSE(fs::exists(w / "out.gza")) << line;
        // a.txt, link, back\slash, big.bin and L. A sixth entry would be a temporary file or the
        // out.zip of the wrong-ending case.
        EXPECT_EQ(std::distance(fs::directory_iterator(w.path()), fs::directory_iterator()), 5)
            << line;
    }
}

// The two sound archives end in .bin and several refused files carry an archive's ending, so the
// answer has to come from the content. A folder or a missing file gives 0 like any other file that
// is no archive.
TEST(Check, TellsGzaFromBzaFromTheContentAndRefusesOtherFiles) {
    TempDir w;
    WriteFile(w / "g.bin", EncodeRecord(DeflateRecord("", "a", MakeText(900, 1))));
    WriteFile(w / "b.bin", EncodeRecord(Bzip2Record("", "a", MakeText(900, 1))));
    RawRecord wrong = DeflateRecord("", "a", MakeText(900, 1));
    wrong.setChecksum = true;
    // Too small to be the true sum: the four letters of the method alone add up to 314.
    wrong.checksum = 7;
    WriteFile(w / "wrong.gza", EncodeRecord(wrong));
    RawRecord unknown = DeflateRecord("", "a", MakeText(900, 1));
    // EncodeRecord computes the sum after this change, so the header is consistent and the method
    // is the one reason to refuse it.
    unknown.method = "LZMA";
    WriteFile(w / "unknown.gza", EncodeRecord(unknown));
    WriteFile(w / "empty.gza", "");
    // Starts like a bare bzip2 file. Neither this nor the gzip file made from it below has a
    // record header, so knowing the compressed format is not enough.
    WriteFile(w / "text.bza", "BZh91AY&SY, but only text\n");
    ASSERT_EQ(RunTool("gzip -c " + Quote(w / "text.bza") + " > " + Quote(w / "t.gz")), 0);
    MakeDirs(w / "folder.gza");
    struct Case {
        std::string file;
        int32_t value;
    } cases[] = {
        {"g.bin", 1},    {"b.bin", 2}, {"wrong.gza", 0},  {"unknown.gza", 0}, {"empty.gza", 0},
        {"text.bza", 0}, {"t.gz", 0},  {"folder.gza", 0}, {"missing.gza", 0},
    };
    Bga32 lib;
    for (const Case &c : cases)
        EXPECT_EQ(lib.Check(w / c.file), c.value) << c.file;
}

// Archives with one lying or damaged record after a sound one: testing
// reports the damage.
TEST(Hostile, DamagedRecordsAreReportedAsDamage) {
    const std::string content = MakeText(20000, 9);
    const std::string good = EncodeRecord(DeflateRecord("", "good.txt", MakeText(3000, 10)));
    std::vector<std::pair<std::string, std::string>> cases;
    // Puts a sound record in front of each damaged one, so the test passes only if the walk goes
    // on past the first member.
    auto add = [&](const std::string &what, const std::string &bytes) {
        cases.emplace_back(what, good + bytes);
    };
    {
        RawRecord r = DeflateRecord("", "x.txt", content);
        r.originalSize += 10;
        add("original size too large", EncodeRecord(r));
        // 20 less than the raised value, which is 10 below the true size: the stream gives more
        // bytes than the header declares.
        r.originalSize -= 20;
        add("original size too small", EncodeRecord(r));
    }
    {
        RawRecord r = DeflateRecord("", "x.txt", content);
        // The record is the last one in the file, so 1000 bytes more than its data reach past the
        // end.
        r.compressedSize += 1000;
        add("compressed size past the end", EncodeRecord(r));
        // 100 bytes short of the true size. The data is complete in the file, but the record's
        // share of it ends before the stream does.
        r.compressedSize -= 1100;
        add("compressed size cuts the stream", EncodeRecord(r));
    }
    {
        RawRecord r = DeflateRecord("", "x.txt", content);
        r.setChecksum = true;
        r.checksum = 1;
        add("wrong checksum", EncodeRecord(r));
    }
    {
        const std::string whole = EncodeRecord(DeflateRecord("", "x.txt", content));
        add("truncated data", whole.substr(0, whole.size() / 2));
        // 20 bytes end inside the fixed 28-byte header, before the name lengths.
        add("truncated header", whole.substr(0, 20));
    }
    {
        RawRecord r = DeflateRecord("", "x.txt", content);
        // The sum covers the falsified length and so matches. The name has to be refused because
        // it would run past the end of the file, which is far shorter than 65535 bytes.
        r.fileLength = 65535;
        add("huge name length", EncodeRecord(r));
    }
    {
        RawRecord r = DeflateRecord("", "x.txt", content);
        r.method = "ZZZZ";
        add("unknown method", EncodeRecord(r));
    }
    {
        RawRecord r = DeflateRecord("", "x.txt", content);
        // Stored data is the member itself, so its two sizes must be equal; here one is the
        // deflated size and the other the original.
        r.compressed = 0;
        add("stored with two sizes", EncodeRecord(r));
    }
    {
        RawRecord r = Bzip2Record("", "x.txt", content);
        // Flips bits in the middle of the stream and leaves both sizes right, so the damage lies
        // in the data alone; bzip2 keeps a checksum of each block that can reveal it.
        r.data[r.data.size() / 2] ^= 0x55;
        add("damaged bzip2 data", EncodeRecord(r));
    }
    {
        RawRecord r = DeflateRecord("", "x.txt", content);
        r.data += "trailing";
        // Counts the eight added bytes in, so the record's bounds are right and the one thing
        // wrong is data left over after the stream has ended.
        r.compressedSize += 8;
        add("bytes after the stream", EncodeRecord(r));
    }
    TempDir w;
    Bga32 lib;
    for (const auto &[what, bytes] : cases) {
        WriteFile(w / "h.gza", bytes);
        EXPECT_EQ(lib.Run("t " + Arg(w / "h.gza") + " /"), 0x203) << what;
    }
}

// Extraction of hostile archives into a folder inside a sandbox: each is
// refused with its code, the sound member beside it comes out, and nothing
// else appears anywhere in the sandbox.
// Extraction of everything decodes members ahead on workers, a selection one by one: both must
// report the same damage, remove the damaged member's file and keep every other member, small
// or large, whatever the thread count. A header that cannot be read stops the walk there.
class DamageAhead : public ::testing::TestWithParam<int> {
protected:
    ~DamageAhead() override { unsetenv("BRENVIK_THREADS"); }
};

TEST_P(DamageAhead, TheDamagedMemberIsRemovedAndTheOthersExtracted) {
    setenv("BRENVIK_THREADS", std::to_string(GetParam()).c_str(), 1);
    const std::string small = MakeText(20000, 21), large = MakeText(3'000'000, 22);
    // Forty small members, m0 to m39, of 100 + 97 * i bytes with seed 30 + i. The last is 3883
    // bytes with seed 69, which is what the check after extraction makes again.
    auto records = [](const std::string &method) {
        std::string bytes;
        for (int i = 0; i < 40; ++i) {
            const std::string text = MakeText(100 + size_t{97} * static_cast<size_t>(i), 30 + i);
            const std::string name = "m" + std::to_string(i) + ".txt";
            bytes += EncodeRecord(method == "GZIP" ? DeflateRecord("", name, text)
                                                   : Bzip2Record("", name, text));
        }
        return bytes;
    };
    struct Case {
        std::string what, method, bad;
        // Set when the header itself cannot be read: where the next record starts is then unknown,
        // and after.txt must not be expected.
        bool walkStops = false;
    };
    std::vector<Case> cases;
    for (const std::string method : {"GZIP", "BZ2"}) {
        auto make = [&](const std::string &content) {
            return method == "GZIP" ? DeflateRecord("", "x.txt", content)
                                    : Bzip2Record("", "x.txt", content);
        };
        // Each kind of damage is tried on a small and on a large member, since the two may be
        // decoded along different paths.
        for (const std::string *content : {&small, &large}) {
            const std::string size = content == &small ? " (small)" : " (large)";
            RawRecord r = make(*content);
            r.originalSize += 10;
            cases.push_back({method + ": original size too large" + size, method, EncodeRecord(r)});
            r.originalSize -= 20;
            cases.push_back({method + ": original size too small" + size, method, EncodeRecord(r)});
            if (method == "BZ2") { // raw deflate has no check of its own to fail
                r = make(*content);
                r.data[r.data.size() / 2] ^= 0x55;
                cases.push_back({method + ": damaged data" + size, method, EncodeRecord(r)});
            }
            r = make(*content);
            // For bzip2 the addition is a complete second stream, which tools for bare .bz2 files
            // would simply decode as more data. A record may hold one stream, so it counts as
            // damage here.
            r.data += method == "GZIP" ? "trailing" : make("second stream").data;
            r.compressedSize = static_cast<uint32_t>(r.data.size());
            cases.push_back({method + ": bytes after the stream" + size, method, EncodeRecord(r)});
            r = make(*content);
            r.data.resize(r.data.size() - 100);
            // Lowered with the data, so the next record still starts where the header says. Only
            // then can after.txt be expected to survive the cut stream.
            r.compressedSize = static_cast<uint32_t>(r.data.size());
            cases.push_back({method + ": stream cut short" + size, method, EncodeRecord(r)});
        }
        RawRecord r = make(small);
        r.setChecksum = true;
        r.checksum = 1;
        // Made once per method, outside the size loop: the header is refused before the size of
        // its data matters.
        cases.push_back({method + ": wrong header checksum", method, EncodeRecord(r), true});
    }
    TempDir w;
    Bga32 lib;
    for (const Case &c : cases) {
        RawRecord big = c.method == "GZIP" ? DeflateRecord("", "big.txt", large)
                                           : Bzip2Record("", "big.txt", large);
        // The damaged record has members on both sides: forty small ones and a large one before
        // it, after.txt behind it. after.txt is deflated in the BZ2 cases too, which mixes the
        // methods.
        WriteFile(w / "h.gza", records(c.method) + EncodeRecord(big) + c.bad +
                                   EncodeRecord(DeflateRecord("", "after.txt", small)));
        // All names end in .txt, so both patterns match the same members and the results must
        // agree. "*" asks for everything, "*.txt" counts as a selection.
        for (const std::string selection : {"*", "*.txt"}) {
            // Cleared before each run, or files from the run before could pass for extracted ones.
            fs::remove_all(w / "x");
            MakeDirs(w / "x");
            EXPECT_EQ(
                lib.Run("x -a -r  " + Arg(w / "h.gza") + " " + Arg(w / "x") + "/ " + selection),
                0x203)
                << c.what << ", " << selection;
            // The member may have been partly written before its damage was found, so what is
            // checked is that no partial file stays.
            EXPECT_FALSE(fs::exists(w / "x/x.txt")) << c.what << ", " << selection;
            EXPECT_EQ(ReadFile(w / "x/m39.txt"), MakeText(100 + 97 * 39, 69)) << c.what;
            EXPECT_EQ(ReadFile(w / "x/big.txt"), large) << c.what << ", " << selection;
            if (c.walkStops)
                EXPECT_FALSE(fs::exists(w / "x/after.txt")) << c.what << ", " << selection;
            else
                EXPECT_EQ(ReadFile(w / "x/after.txt"), small) << c.what << ", " << selection;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bga, DamageAhead, ::testing::Values(1, 7));

TEST(Hostile, ExtractionRefusesWhatLeavesTheFolderOrLiesAndTouchesNothingElse) {
    TempDir sandbox;
    const std::string content = MakeText(20000, 11);
    const std::string good = EncodeRecord(DeflateRecord("", "good.txt", "sound\n"));
    std::string abs = sandbox / "abs.txt";
    std::string absFolder = abs.substr(0, abs.rfind('/') + 1);
    // The temporary folder's own path in the record's form, with backslashes and one at the end:
    // /tmp/d/ would become \tmp\d\. It leads to a place inside the sandbox, where a file written
    // there would be seen.
    std::replace(absFolder.begin(), absFolder.end(), '/', '\\');
    struct Case {
        std::string what, bytes;
        int32_t code;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"dot-dot", EncodeRecord(DeflateRecord("..\\..\\", "evil.txt", content)), 0x301});
    cases.push_back(
        {"absolute", EncodeRecord(DeflateRecord(absFolder, "abs.txt", content)), 0x301});
    // A record with a folder and no file name, so the refusal has to cover folders that would be
    // made as well as files.
    cases.push_back(
        {"absolute folder", EncodeRecord(DeflateRecord(absFolder + "dir\\", "", "")), 0x301});
    {
        RawRecord r = DeflateRecord("", "x.txt", content);
        r.originalSize += 10;
        cases.push_back({"original size too large", EncodeRecord(r), 0x203});
        r.originalSize -= 20;
        cases.push_back({"original size too small", EncodeRecord(r), 0x203});
    }
    {
        const std::string whole = EncodeRecord(DeflateRecord("", "x.txt", content));
        cases.push_back({"truncated", whole.substr(0, whole.size() - 10), 0x203});
    }
    {
        RawRecord r = DeflateRecord("", "x.txt", content);
        r.setChecksum = true;
        r.checksum = 99;
        cases.push_back({"wrong checksum", EncodeRecord(r), 0x203});
        r = DeflateRecord("", "x.txt", content);
        r.folderLength = 65000;
        cases.push_back({"huge name length", EncodeRecord(r), 0x203});
    }
    Bga32 lib;
    for (const Case &c : cases) {
        fs::remove_all(sandbox / "t");
        // Extraction goes two levels below t, so "..\..\" leads to t/evil.txt. That is outside the
        // target but still inside the sandbox, where the listing below would find it.
        MakeDirs(sandbox / "t/a/b");
        WriteFile(sandbox / "h.gza", good + c.bytes);
        EXPECT_EQ(
            lib.Run("x -a -r  " + Arg(sandbox / "h.gza") + " " + Arg(sandbox / "t/a/b") + "/ *"),
            c.code)
            << c.what;
        std::vector<std::string> seen;
        // Walks the whole sandbox, not just the target, and compares the complete list. It is
        // sorted because the iterator gives no fixed order.
        for (const auto &e : fs::recursive_directory_iterator(sandbox.path()))
            seen.push_back(fs::relative(e.path(), sandbox.path()).string());
        std::sort(seen.begin(), seen.end());
        // The sound member comes first in the archive and must be there in every case, whatever
        // the code returned for the second.
        const std::vector<std::string> expected = {"h.gza", "t", "t/a", "t/a/b", "t/a/b/good.txt"};
        EXPECT_EQ(seen, expected) << c.what;
    }
}

// What the layout leaves open is read liberally: a GZIP payload may be a raw
// deflate stream, a gzip member or a zlib stream; BZ2 records may follow GZIP ones.
TEST(Liberal, DeflatePayloadsInTheirThreeFormsAndMixedMethodsAreRead) {
    TempDir w;
    const std::string content = MakeText(70000, 12);
    // The three deflate records have the same method and differ in windowBits: the default -15,
    // then 15 and 31. Nothing in the header tells them apart, so the reader has to go by the data.
    const std::string bytes = EncodeRecord(DeflateRecord("f\\", "raw.txt", content)) +
                              EncodeRecord(DeflateRecord("f\\", "zlib.txt", content, 15)) +
                              EncodeRecord(DeflateRecord("f\\", "gzip.txt", content, 31)) +
                              EncodeRecord(Bzip2Record("f\\", "bz2.txt", content));
    WriteFile(w / "m.gza", bytes);
    MakeDirs(w / "x");
    Bga32 lib;
    // The first record is GZIP, and the BZ2 record at the end does not change the answer.
    EXPECT_EQ(lib.Check(w / "m.gza"), 1);
    // The / operator binds before +, so the last piece is the target folder with its slash, a
    // space and the pattern *.
    ASSERT_EQ(lib.Run("x -a -r  " + w / "m.gza" + " " + w / "x/ *"), 0);
    for (const char *name : {"raw.txt", "zlib.txt", "gzip.txt", "bz2.txt"})
        EXPECT_EQ(ReadFile(w / "x/f/" + name), content) << name;
}

} // namespace
} // namespace brenvik::bga::testing
