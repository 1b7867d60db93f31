// cab32.so through dlopen, with the command lines the program sends: extraction of cabinets
// other tools made, creation and update read back by cabextract, bsdtar and unar.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "craft.h"
#include "kit_codes.h"

using namespace cabtest;
using Tree = std::map<std::string, std::string>;

namespace {

// No caller creates the root or its subfolders first, so this counts on WriteFile to make missing
// parent folders.
void MakeTree(const std::string &root, const Tree &tree) {
    for (const auto &[rel, bytes] : tree)
        WriteFile(root + "/" + rel, bytes);
}

// The prefix is joined to the key as it stands, so the caller supplies the slash: "my docs/" and
// "one" give "my docs/one".
Tree Prefixed(const Tree &tree, const std::string &prefix) {
    Tree out;
    for (const auto &[k, v] : tree)
        out[prefix + k] = v;
    return out;
}

Tree Sample() {
    std::string text;
    // The rows come to 82,890 bytes of repetitive text. A cabinet data block holds at most 32 KiB
    // of plain data, so this member needs at least three blocks.
    for (int i = 0; i < 4000; ++i)
        text += "row " + std::to_string(i) + ", some words\n";
    // The keys are paths relative to the root, with forward slashes, the form in which the tests
    // compare them with TreeContents. The members cover an empty file, a single byte, a dot file,
    // names outside ASCII, deep folders, and a 3 MiB file that turns from random bytes to one
    // repeated byte.
    return {
        {"text.txt", text},
        {"random.bin", MakeRandom(200000, 11)},
        {"big.bin", MakeRandom(1 << 20, 12) + std::string(2 << 20, 'q')},
        {"empty", ""},
        {"one", "1"},
        {".hidden", "h"},
        {"日本語/漢字.txt", "漢字\n"},
        {"a/b/c/d/e/deep.txt", "deep"},
    };
}

// Extracts with cab32 into a fresh folder and returns what it wrote.
Tree ExtractWithCab(const std::string &cab, const TempDir &tmp, const std::string &sub = "out") {
    // The result of mkdir is not checked, and a folder that already exists would keep its old
    // files and spoil the comparison. Calls that share a TempDir therefore pass different names
    // for `sub`.
    std::string out = tmp / sub;
    ::mkdir(out.c_str(), 0755);
    auto r = Cab("-x  " + Q(cab) + " " + Q(out + "/") + " *");
    // A fatal ASSERT cannot be used in a function that returns a value. After a failure the tree
    // is still read, so the caller's comparison also shows what was written.
    EXPECT_EQ(r.code, 0) << r.err;
    return TreeContents(out);
}

// What cabextract, bsdtar and unar each extract from `cab`; each must also test it clean.
std::map<std::string, Tree> ReadWithTools(const std::string &cab, const TempDir &tmp) {
    std::map<std::string, Tree> out;
    EXPECT_EQ(cabtest::Run({"cabextract", "-q", "-t", cab}).status, 0) << "cabextract -t";
    EXPECT_EQ(cabtest::Run({"lsar", "-t", cab}).status, 0) << "lsar -t";
    // The folders t1, t2 and t3 are fixed here but created in the loop below, which numbers them
    // by position. A new or moved entry must keep its number in step with its place.
    const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
        {"cabextract", {"cabextract", "-q", "-d", tmp / "t1", cab}},
        {"bsdtar", {"bsdtar", "-xf", cab, "-C", tmp / "t2"}},
        {"unar", {"unar", "-q", "-D", "-o", tmp / "t3", cab}},
    };
    int n = 0;
    for (const auto &[name, argv] : tools) {
        std::string dir = tmp / ("t" + std::to_string(++n));
        ::mkdir(dir.c_str(), 0755);
        auto r = cabtest::Run(argv);
        EXPECT_EQ(r.status, 0) << name << ": " << r.out;
        out[name] = TreeContents(dir);
    }
    return out;
}

TEST(Cab32, ExtractsTheFixturesLikeIndependentTools) {
    TempDir tmp;
    std::string plain = CAB_FIXTURES "/test_read_format_cab_1.cab";
    std::string jp = CAB_FIXTURES "/test_read_format_cab_filename_cp932.cab";
    Tree got = ExtractWithCab(plain, tmp, "a");
    // Only cabextract's tree is kept, but the call also runs the other tools and leaves t1 on
    // disk, which the date check below reads.
    Tree want = ReadWithTools(plain, tmp)["cabextract"];
    EXPECT_EQ(got, want);
    EXPECT_TRUE(got.count("dir1/file1") && got.count("empty"));
    // Dates come back as cabextract sets them (the cabinet's local time).
    struct stat ours, theirs;
    // Fatal, because the time comparison would otherwise read a stat structure that was never
    // filled in.
    ASSERT_EQ(stat((tmp / "a/dir1/file1").c_str(), &ours), 0);
    ASSERT_EQ(stat((tmp / "t1/dir1/file1").c_str(), &theirs), 0);
    EXPECT_EQ(ours.st_mtime, theirs.st_mtime);

    // Names in code page 932, without the UTF-8 attribute.
    TempDir tmp2;
    got = ExtractWithCab(jp, tmp2, "b");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got.count("表だよ/漢字.txt"));
    EXPECT_TRUE(got.count("表だよ/一覧表.txt"));
    ::mkdir((tmp2 / "u").c_str(), 0755);
    // The cabinet does not say which code page its names use, so unar is told. Its whole tree then
    // confirms the contents as well as the two names checked above.
    ASSERT_EQ(cabtest::Run({"unar", "-q", "-D", "-e", "CP932", "-o", tmp2 / "u", jp}).status, 0);
    EXPECT_EQ(got, TreeContents(tmp2 / "u"));
}

TEST(Cab32, ExtractsStoredMszipAndLzxCabinetsOfOtherMakers) {
    TempDir tmp;
    Tree tree = Sample();
    MakeTree(tmp / "in", tree);
    std::vector<std::string> names;
    for (const auto &[k, v] : tree)
        names.push_back(k);
    for (const std::string &flags : std::vector<std::string>{"-c", "-cz"}) {
        std::string cab = tmp / ("gcab" + flags + ".cab");
        std::vector<std::string> argv = {"gcab", flags, cab};
        argv.insert(argv.end(), names.begin(), names.end());
        // gcab runs inside the input folder because the names passed to it are the relative keys
        // of the tree; the extracted tree can then be compared with it directly.
        auto made = cabtest::Run(argv, tmp / "in");
        ASSERT_EQ(made.status, 0) << made.out;
        EXPECT_EQ(ExtractWithCab(cab, tmp, "x" + flags), tree) << flags;
    }
    // A cabinet behind a program stub, as self-extracting Windows cabinets are.
    std::string stub = tmp / "setup.exe";
    // The stub is 2 + 4094 = 4096 bytes long, so the cabinet starts at offset 4096. Offsets inside
    // a cabinet count from its own start, so the reader has to add that distance. The input is the
    // file left by the second pass of the loop above.
    WriteFile(stub, "MZ" + std::string(4094, '\x90') + ReadFile(tmp / "gcab-cz.cab"));
    EXPECT_EQ(CabCheckArchive(stub), 1);
    EXPECT_EQ(ExtractWithCab(stub, tmp, "stub"), tree);

    // LZX (no encoder here: uncompressed LZX blocks), checked first by cabextract.
    std::string lzx = tmp / "lzx.cab";
    // The two members make 27 + 20001 = 20028 bytes, below the 32768 that CraftCabinet accepts for
    // LZX. They share one data block, with b.bin starting at offset 27 of the plain data.
    WriteFile(lzx, CraftCabinet({{"dir\\lzx.txt", "LZX member data, odd length"},
                                 {"b.bin", MakeRandom(20001, 5)}},
                                CraftMethod::LzxUncompressed));
    auto t = cabtest::Run({"cabextract", "-t", lzx});
    ASSERT_EQ(t.status, 0) << t.out;
    Tree want = {{"dir/lzx.txt", "LZX member data, odd length"}, {"b.bin", MakeRandom(20001, 5)}};
    EXPECT_EQ(ExtractWithCab(lzx, tmp, "lzx"), want);
}

TEST(Cab32, CreatesFromAListFileWhatCabextractBsdtarAndUnarReadExactly) {
    TempDir tmp;
    Tree tree = Sample();
    // The blank in the base folder and in "my docs" makes quoting matter in the command line, the
    // list file and the archive name alike.
    std::string base = tmp / "my base";
    MakeTree(base + "/my docs", tree);
    WriteFile(base + "/top file.txt", "top");
    WriteFile(base + "/plain.txt", "plain");
    TempDir lists; // the program's temporary folder may hold a blank too
    std::string list = WriteListFile(lists / "list dir/0A1B.tmp",
                                     {"\"my docs/*\"", "\"top file.txt\"", "plain.txt"});
    auto r = Cab("-a -r -ml19 " + Q(base + "/my docs") + " " + Q(base + "/") + " @" + Q(list));
    ASSERT_EQ(r.code, 0) << r.err;
    std::string cab = base + "/my docs.cab"; // ".cab" added
    Tree want = Prefixed(tree, "my docs/");
    want["top file.txt"] = "top";
    want["plain.txt"] = "plain";
    for (const auto &[tool, got] : ReadWithTools(cab, tmp))
        EXPECT_EQ(got, want) << tool;
    // Stored with backslashes between folders.
    auto raw = RawMembers(cab);
    // Extraction turns the separators into real folders, so only the raw file records can show
    // which one was stored.
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(),
                            [](auto &m) { return m.name == "my docs\\a\\b\\c\\d\\e\\deep.txt"; }));
    // And read back by cab32 itself.
    EXPECT_EQ(ExtractWithCab(cab, tmp, "back"), want);
}

TEST(Cab32, CreatesFromAFolderEntryAndKeepsAGivenExtension) {
    TempDir tmp;
    MakeTree(tmp / "w/docs", {{"a.txt", "a"}, {"sub/.b", "b"}});
    // Two blanks follow -r where other lines carry -ml19; the next word must still be taken as the
    // archive path. That path is also the name of the folder being packed, and the added ".cab"
    // keeps the two apart.
    ASSERT_EQ(Cab("-a -r  " + tmp / "w/docs" + " " + tmp / "w/" + " docs/*").code, 0);
    EXPECT_EQ(ExtractWithCab(tmp / "w/docs.cab", tmp),
              (Tree{{"docs/a.txt", "a"}, {"docs/sub/.b", "b"}}));
    // An archive path ending in ".cab" is used as it is; any other dot is no extension.
    MakeTree(tmp / "w/my.docs", {{"c.txt", "c"}});
    ASSERT_EQ(Cab("-a -r  " + tmp / "w/given.CAB" + " " + tmp / "w/" + " docs/*").code, 0);
    EXPECT_TRUE(Exists(tmp / "w/given.CAB"));
    ASSERT_EQ(Cab("-a -r  " + tmp / "w/my.docs" + " " + tmp / "w/" + " my.docs/*").code, 0);
    EXPECT_EQ(CabCheckArchive(tmp / "w/my.docs.cab"), 1);
    ASSERT_EQ(Cab("-a -r  " + tmp / "w/archive.tar" + " " + tmp / "w/" + " docs/*").code, 0);
    EXPECT_EQ(CabCheckArchive(tmp / "w/archive.tar.cab"), 1);
}

TEST(Cab32, UpdateKeepsMembersAndReplacesSameNamedOnes) {
    TempDir tmp;
    MakeTree(tmp / "w", {{"a.txt", "first a"}, {"d/b.txt", "b"}});
    std::string list = WriteListFile(tmp / "l1", {"a.txt", "d/*"});
    ASSERT_EQ(Cab("-a -r  " + tmp / "w/arc" + " " + tmp / "w/" + " @" + list).code, 0);
    WriteFile(tmp / "w/a.txt", "second a, longer than the first");
    WriteFile(tmp / "w/c.txt", "c");
    // The second list leaves out d/b.txt, so that member can only come from the existing cabinet.
    // a.txt is in both and must appear once, with its new contents.
    list = WriteListFile(tmp / "l2", {"a.txt", "c.txt"});
    auto r = Cab("-a -r -ml19 " + tmp / "w/arc" + " " + tmp / "w/" + " @" + list);
    ASSERT_EQ(r.code, 0) << r.err;
    Tree want = {{"a.txt", "second a, longer than the first"}, {"d/b.txt", "b"}, {"c.txt", "c"}};
    for (const auto &[tool, got] : ReadWithTools(tmp / "w/arc.cab", tmp))
        EXPECT_EQ(got, want) << tool;
}

// An update stopped while it unpacks the old cabinet leaves the cabinet as it was, and no copy
// of the members beside it.
TEST(Cab32, StoppedUpdateLeavesTheCabinetAndNoCopies) {
    TempDir tmp;
    Tree tree;
    std::vector<std::string> names;
    // 24 members of 4 MiB make 96 MiB to unpack, which gives the watcher time to catch the update
    // at work.
    for (int i = 0; i < 24; ++i) {
        names.push_back("m" + std::to_string(i) + ".bin");
        tree[names.back()] = std::string(4 << 20, static_cast<char>('a' + i));
    }
    MakeTree(tmp / "w", tree);
    const std::string arc = tmp / "w/arc";
    ASSERT_EQ(
        Cab("-a -r  " + arc + " " + tmp / "w/" + " @" + WriteListFile(tmp / "l1", names)).code, 0);
    const std::string before = ReadFile(arc + ".cab");
    WriteFile(tmp / "w/new.txt", "new");
    const std::string line =
        "-a -r  " + arc + " " + tmp / "w/" + " @" + WriteListFile(tmp / "l2", {"new.txt"});
    // The cabinet is small (each member one byte repeated): a large file written in its folder
    // holds the old members.
    auto unpacking = [&](pid_t pid) { return WritingBelow(pid, tmp / "w"); };
    // The status is in the form waitpid gives. The next check passes only if the process dies of
    // the signal itself; an ordinary exit, even with an error code, fails it.
    const int status = StoppedWhen([&] { return CabRaw(line.c_str()); }, unpacking, SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the update ended before it could be stopped";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    std::vector<std::string> want = names;
    want.push_back("arc.cab");
    want.push_back("new.txt");
    std::vector<std::string> left = ListDir(tmp / "w");
    // The names were built in number order, but as text "m10.bin" sorts before "m2.bin", so both
    // lists are sorted before they are compared.
    std::sort(want.begin(), want.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, want);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two binary files into the log.
    EXPECT_TRUE(ReadFile(arc + ".cab") == before);
}

TEST(Cab32, ChecksByStructureNotByName) {
    TempDir tmp;
    WriteFile(tmp / "cab.zip", ReadFile(CAB_FIXTURES "/test_read_format_cab_1.cab"));
    WriteFile(tmp / "text.cab", "MSCF is not enough to be a cabinet\n");
    WriteFile(tmp / "empty.cab", "");
    WriteFile(tmp / "lzx", CraftCabinet({{"x", "y"}}, CraftMethod::LzxUncompressed));
    std::string zip = tmp / "z.cab";
    ASSERT_EQ(cabtest::Run({"zip", "-q", zip, tmp / "text.cab"}).status, 0);
    // `want` is compared only as zero or not zero, so any nonzero answer counts as a cabinet.
    struct Case {
        std::string path;
        int32_t want;
    };
    // Wrong extensions are tried both ways: a cabinet named .zip, and a text, an empty file and a
    // zip archive named .cab. A missing path and a folder must also give 0.
    for (const Case &c :
         std::vector<Case>{{CAB_FIXTURES "/test_read_format_cab_1.cab", 1},
                           {CAB_FIXTURES "/test_read_format_cab_filename_cp932.cab", 1},
                           {tmp / "cab.zip", 1},
                           {tmp / "lzx", 1},
                           {tmp / "text.cab", 0},
                           {tmp / "empty.cab", 0},
                           {zip, 0},
                           {tmp / "missing.cab", 0},
                           {tmp.path(), 0}})
        EXPECT_EQ(CabCheckArchive(c.path) != 0, c.want != 0) << c.path;
}

TEST(Cab32, RefusesCommandLinesItDoesNotUnderstand) {
    TempDir tmp;
    std::string cab = CAB_FIXTURES "/test_read_format_cab_1.cab";
    // In order: nothing at all, an unknown command, -x without arguments, -x without folder and
    // members, a level out of range, an unknown option, and a quote that is never closed.
    for (const std::string &line : std::vector<std::string>{
             std::string(""), "-z " + cab + " " + tmp.path() + "/ *", std::string("-x"),
             "-x " + cab, "-a -r -ml99 " + tmp / "a" + " " + tmp.path() + "/ x",
             "-a -q " + tmp / "a" + " " + tmp.path() + "/ x",
             "-x \"" + cab + " " + tmp.path() + "/ *"}) {
        auto r = Cab(line);
        EXPECT_EQ(r.code, kit::kBadCommand) << line << ": " << r.err;
    }
    EXPECT_NE(CabRaw(nullptr), 0);
    // A refused line must not leave an archive or extracted files behind.
    EXPECT_TRUE(ListDir(tmp.path()).empty());
}

TEST(Cab32, SelfExtractingStepMakesAProgramAndLeavesTheCabinet) {
    TempDir tmp;
    std::string cab = tmp / "a.cab";
    // The step runs on a copy, and the fixture stays as the reference for the byte comparison
    // below.
    WriteFile(cab, ReadFile(CAB_FIXTURES "/test_read_format_cab_1.cab"));
    auto r = Cab("-f " + cab + " " + tmp.path() + "/ ");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(cab), ReadFile(CAB_FIXTURES "/test_read_format_cab_1.cab"));
    // Exactly two entries, a.cab and a.run, so a leftover working file would fail the test.
    EXPECT_EQ(ListDir(tmp.path()).size(), 2u);
    EXPECT_EQ(access((tmp / "a.run").c_str(), X_OK), 0);
}

} // namespace
