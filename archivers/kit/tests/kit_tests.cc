// The kit's own parts: command lines, list files, selections, names, atomic output, packing.
#include <archive.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "archiver_kit.h"
#include "archiver_test_kit.h"

using archtest::TempDir;
using archtest::WriteFile;

namespace {

// Calls the kit's functions directly and compares what they return, throw or leave on disk with
// literal values. The first tests send whole command lines through parsing and dispatch; later
// ones put real files in a temporary folder and run list reading, packing, atomic output or
// extraction on them. Failures come back in two ways: a thrown KitError, which CodeOf turns into
// its code (0 when nothing was thrown, while any other exception passes through and fails the
// test), or a result gathered by a Reporter when extraction goes on past a bad member.
int32_t CodeOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const kit::KitError &e) {
        return e.code();
    }
    return 0;
}

} // namespace

// Switches are taken only from the front of the line. In the row that starts with "s", that word
// becomes the archive, so "-gw3" lands in the base folder and gets its closing slash, and both
// paths slide into the selection. A base of "/" stays as it is, and quotes inside a word, as in
// @"...", are dropped.
TEST(Kit, ParsesTheCoreCommandLines) {
    struct Case {
        const char *line;
        std::vector<std::string> switches;
        std::string archive, base;
        std::vector<std::string> selection;
    } cases[] = {
        {"-x -i  /w/a.zip /w/ *", {"-x", "-i"}, "/w/a.zip", "/w/", {"*"}},
        {"-x -i  \"/w/my a.zip\" \"/w/my dir/\" *",
         {"-x", "-i"},
         "/w/my a.zip",
         "/w/my dir/",
         {"*"}},
        {"-r -6 /w/a /w/ @\"/tmp/my dir/0A1B.tmp\"",
         {"-r", "-6"},
         "/w/a",
         "/w/",
         {"@/tmp/my dir/0A1B.tmp"}},
        {"-r  /w/a /w/ @/tmp/0A1B.tmp", {"-r"}, "/w/a", "/w/", {"@/tmp/0A1B.tmp"}},
        {"--sfx /w/a.zip / ", {"--sfx"}, "/w/a.zip", "/", {}},
        {"s -gw3  \"/w/a.lzh \" /w/ ", {}, "s", "-gw3/", {"/w/a.lzh ", "/w/"}},
        {"-c -z  /w/docs.tar.bz2 /w/ \"my docs/*\"",
         {"-c", "-z"},
         "/w/docs.tar.bz2",
         "/w/",
         {"my docs/*"}},
        {"-x  /w/a.tar /w", {"-x"}, "/w/a.tar", "/w/", {}},
    };
    for (const auto &c : cases) {
        kit::CommandLine cmd = kit::ParseCommandLine(c.line);
        EXPECT_EQ(cmd.switches, c.switches) << c.line;
        EXPECT_EQ(cmd.archive, c.archive) << c.line;
        EXPECT_EQ(cmd.baseDir, c.base) << c.line;
        EXPECT_EQ(cmd.selection, c.selection) << c.line;
    }
    // A quoted archive path with a trailing blank inside the quotes loses the blank.
    EXPECT_EQ(kit::ParseCommandLine("-f  \"/w/a.lzh \" /w/ ").archive, "/w/a.lzh");
    // An unclosed quote is refused rather than read to the end of the line, since a guess could
    // turn the folder and the selection into part of the archive's path.
    EXPECT_EQ(CodeOf([] { kit::ParseCommandLine("-x \"/w/a.zip /w/ *"); }), kit::kBadCommand);
    EXPECT_EQ(CodeOf([] { kit::ParseCommandLine(""); }), kit::kBadCommand);
}

// One descriptor, dispatched as a library's entry point would: rows picked by switch or word,
// switches checked against the row, refusals and missing parts with their codes.
TEST(Kit, DescriptorsParseValidateAndDispatch) {
    // Static, so the handler below can write to it without a capture.
    static std::string picked;
    auto handler = [](const kit::Call &call) -> int32_t {
        picked = std::string(call.command.word) + " " + call.cmd.archive + " " + call.cmd.baseDir;
        return 0;
    };
    // Three kinds of row: "-x" with a handler and one permitted switch, "-f" known but with no
    // handler, and the row with an empty word, which takes lines whose switches name no other row.
    // That last row also lists "--sfx" as a known refusal, so it answers kUnsupportedCommand where
    // an unlisted switch gives kBadCommand.
    const kit::Descriptor bySwitch = {
        "test",
        "Test",
        nullptr,
        false,
        {{"-x", {"-i"}, handler, "Test -x archive folder/"},
         {"-f", {}, nullptr, "not made here"},
         {"", {"-r"}, handler, "Test [-r] archive folder/", {{"--sfx", "not made here"}}}},
        nullptr,
        ".t"};
    struct Case {
        const char *line;
        int32_t code;
        // What the handler recorded, or "" where it must not run. The row with the empty word
        // records a leading blank, because the word itself is empty.
        const char *picked;
    } cases[] = {
        {"-x -i  /w/a.t /w/ *", kit::kOk, "-x /w/a.t /w/"},
        {"-r  /w/a /w/ @/tmp/l", kit::kOk, " /w/a /w/"},
        {"-x -q a b/", kit::kBadCommand, ""},
        {"-x -r a b/", kit::kBadCommand, ""},
        {"-f a b/", kit::kUnsupportedCommand, ""},
        {"-r --sfx a b/", kit::kUnsupportedCommand, ""},
        {"-x a", kit::kBadCommand, ""},
        {"-x \"\" b/", kit::kBadCommand, ""},
        {"", kit::kBadCommand, ""},
    };
    for (const auto &c : cases) {
        // Cleared for each row; otherwise a line refused before its handler would still show the
        // text of the row before.
        picked.clear();
        EXPECT_EQ(kit::RunCommandLine(bySwitch, c.line, nullptr, 0), c.code) << c.line;
        EXPECT_EQ(picked, c.picked) << c.line;
    }
    // A null line is answered with a code like any other bad command.
    EXPECT_EQ(kit::RunCommandLine(bySwitch, nullptr, nullptr, 0), kit::kBadCommand);
    // With the fourth field true, the first word of the line picks the row and the switches follow
    // it, so "e -x1 ..." finds row "e" and then checks "-x1" against that row.
    const kit::Descriptor byWord = {
        "test",
        "Test",
        nullptr,
        true,
        {{"e", {"-x1"}, handler, "Test e archive folder/"}, {"s", {}, nullptr, "not made here"}},
        nullptr,
        nullptr};
    picked.clear();
    EXPECT_EQ(kit::RunCommandLine(byWord, "e -x1 /w/a.t /w/ *", nullptr, 0), kit::kOk);
    EXPECT_EQ(picked, "e /w/a.t /w/");
    EXPECT_EQ(kit::RunCommandLine(byWord, "q /w/a.t /w/", nullptr, 0), kit::kBadCommand);
    // "-gw3" is not among this row's switches, yet the answer is kUnsupportedCommand: the missing
    // handler decides before the switches are checked.
    EXPECT_EQ(kit::RunCommandLine(byWord, "s -gw3  \"/w/a.lzh \" /w/ ", nullptr, 0),
              kit::kUnsupportedCommand);
    EXPECT_EQ(kit::RunCommandLine(byWord, "   ", nullptr, 0), kit::kBadCommand);
}

// The output buffer of a call: the command's output (a listing) first, then every message, cut
// to the buffer's size.
TEST(Kit, OutputBufferHoldsTheListingThenTheMessages) {
    // The message is placed between two listing lines on purpose, so the test shows that the two
    // kinds of text are gathered apart and joined at the end. The handler returns 0, but the code
    // given to Note still becomes the result of the call.
    auto list = [](const kit::Call &call) -> int32_t {
        call.rep.Output("   5 a.txt\n");
        call.rep.Note(kit::kCorruptArchive, "b.txt: damaged");
        call.rep.Output("   7 c.txt\n");
        return 0;
    };
    const kit::Descriptor lib = {"Test",  "Test", nullptr, true, {{"l", {}, list, "Test l a f/"}},
                                 nullptr, nullptr};
    char out[64];
    EXPECT_EQ(kit::RunCommandLine(lib, "l /w/a.t /w/", out, sizeof out), kit::kCorruptArchive);
    EXPECT_STREQ(out, "   5 a.txt\n   7 c.txt\nTest: b.txt: damaged\n");
    // Room for seven characters and the closing zero: "   5 a." is exactly seven. Cutting the text
    // does not change the code returned.
    char small[8];
    EXPECT_EQ(kit::RunCommandLine(lib, "l /w/a.t /w/", small, sizeof small), kit::kCorruptArchive);
    EXPECT_STREQ(small, "   5 a.");
}

TEST(Kit, ExtractionSelectionIsTheRestOfTheLine) {
    using V = std::vector<std::string>;
    // Parses first, then asks for the patterns, as an extraction would. Unquoted words after the
    // folder come back as one pattern with their blank, not as two patterns.
    auto pats = [](const char *line) {
        return kit::ExtractionPatterns(kit::ParseCommandLine(line));
    };
    EXPECT_EQ(pats("-x -i  /w/a.zip /w/ *"), V{"*"});
    EXPECT_EQ(pats("-x -i  /w/a.zip /w/ a b.txt"), V{"a b.txt"}); // the core does not quote it
    EXPECT_EQ(pats("-x -i  /w/a.zip /w/ \"x y\""), V{"x y"});
    EXPECT_EQ(pats("-x -i  /w/a.zip /w/ "), V{});
    EXPECT_EQ(pats("-x -i  /w/a.zip \"/w/my dir/\""), V{});
}

TEST(Kit, ReadsListFiles) {
    TempDir t("kit list");
    // Mixes CRLF and bare LF endings, quoted and plain entries, and a blank last line, which must
    // add no entry. Quotes are removed from the names; wildcards stay as written.
    WriteFile(t / "l.tmp", "a.txt\r\n\"b c.txt\"\r\ndocs/*\r\n\"my docs/*\"\r\nlf-only\n\r\n");
    // The "/" binds before the "+", so the "@" goes in front of the finished path.
    EXPECT_EQ(kit::ExpandSelection({"@" + t / "l.tmp"}),
              (std::vector<std::string>{"a.txt", "b c.txt", "docs/*", "my docs/*", "lf-only"}));
    WriteFile(t / "bad.tmp", "\"unclosed\r\n\r\n");
    EXPECT_EQ(CodeOf([&] { kit::ExpandSelection({"@" + t / "bad.tmp"}); }), kit::kBadListFile);
    EXPECT_EQ(CodeOf([&] { kit::ExpandSelection({"@" + t / "missing.tmp"}); }), kit::kBadListFile);
}

TEST(Kit, SelectsMembersByWildcard) {
    // A "*" also matches across slashes, so a single "*" takes members at any depth and "*.txt"
    // takes x/y.txt.
    kit::MemberFilter all({"*"});
    EXPECT_TRUE(all.Selects("a/b/c.txt"));
    kit::MemberFilter some({"*.txt", "docs/*"});
    EXPECT_TRUE(some.Selects("x/y.txt"));
    EXPECT_TRUE(some.Selects("docs"));
    EXPECT_TRUE(some.Selects("docs/sub/z.bin"));
    EXPECT_FALSE(some.Selects("y.bin"));
    // The second argument turns on matching without regard to case.
    EXPECT_TRUE(kit::MemberFilter({"A.TXT"}, true).Selects("a.txt"));
    EXPECT_FALSE(kit::MemberFilter({"A.TXT"}, false).Selects("a.txt"));
}

TEST(Kit, ChecksMemberNames) {
    std::string why;
    // The return value is the tidied name: "." parts and doubled slashes are gone. A refusal is
    // told through `why`, which stays empty for a good name.
    EXPECT_EQ(kit::CheckMemberName("./a//b/./c", &why), "a/b/c");
    EXPECT_TRUE(why.empty());
    // The last two names are built with explicit lengths (5 and 2) because they hold a zero byte;
    // made from a plain literal they would end there, and the zero byte would never be tested.
    for (const std::string &bad :
         std::vector<std::string>{"../x", "a/../../x", "/etc/passwd", "a\\b", "C:x", "c:/x", "",
                                  std::string("..\0/x", 5), std::string("a\0", 2)}) {
        kit::CheckMemberName(bad, &why);
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(Kit, DecodesNamesAsUtf8ElseCp932) {
    EXPECT_EQ(*kit::DecodeMemberName("\xE6\x97\xA5\xE6\x9C\xAC"), "日本");
    EXPECT_EQ(*kit::DecodeMemberName("\x93\xFA\x96\x7B\x8C\xEA"), "日本語"); // CP932
    EXPECT_EQ(*kit::DecodeMemberName("\x83\x5C"), "ソ");                     // second byte is '\'
    // Neither reading accepts these bytes, so the result is an empty optional and not a guessed
    // name.
    EXPECT_FALSE(kit::DecodeMemberName("\xFF\xFF").has_value());
}

// One encoding for all of an archive's unmarked names, from all of them together.
TEST(Kit, JudgesTheEncodingOfAllNamesTogether) {
    const std::string kana = "\xC3\xBD.txt";                        // ﾃｽ in 932, "ý" in UTF-8
    const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA.txt";        // 日本語 in 932
    const std::string eucHiragana = "\xA4\xA2\xA4\xA4\xA4\xA6.txt"; // あいう: 932 reads kana
    const std::string eucKanji = "\xC6\xFC\xCB\xDC\xB8\xEC.txt";    // 日本語: not 932
    const std::string utf8 = "\xE6\x97\xA5\xE6\x9C\xAC.txt";        // 日本
    struct Case {
        const char *what;
        std::vector<std::string> names;
        // Can tip the verdict: names that are valid UTF-8 still count as CP932 when the archive
        // was written on Windows and CP932 can hold them all.
        bool windowsHost;
        kit::NameCharset want;
    } cases[] = {
        {"nothing beyond ASCII", {"a.txt", "b\\c"}, true, kit::NameCharset::kUtf8},
        {"valid UTF-8 throughout", {utf8, kana}, false, kit::NameCharset::kUtf8},
        {"valid UTF-8 but written on Windows", {kana}, true, kit::NameCharset::kCp932},
        {"UTF-8 from Windows that 932 cannot hold",
         {"voil\xC3\xA0"},
         true,
         kit::NameCharset::kUtf8},
        {"kana valid as UTF-8 beside plain 932", {kana, sjis}, false, kit::NameCharset::kCp932},
        {"EUC-JP kanji", {eucKanji}, false, kit::NameCharset::kEucJp},
        {"EUC-JP that 932 also reads, by uchardet",
         {eucHiragana, "\xA4\xAB\xA4\xCA\xA4\xC7\xA4\xB9\xA4\xE8.txt"},
         false,
         kit::NameCharset::kEucJp},
        {"no code page holds all: the one holding most",
         {sjis, sjis, "\xFF"},
         false,
         kit::NameCharset::kCp932},
    };
    for (const Case &c : cases) {
        // Fresh evidence for each case. All names go in before the one verdict is asked for, since
        // a name such as `kana` fits two encodings and only its neighbours or the host decide.
        kit::NameEvidence ev;
        ev.windowsHost = c.windowsHost;
        for (const std::string &n : c.names)
            ev.Add(n);
        EXPECT_EQ(kit::JudgeNames(ev), c.want) << c.what;
    }
    EXPECT_EQ(*kit::DecodeName(kana, kit::NameCharset::kCp932), "ﾃｽ.txt");
    EXPECT_EQ(*kit::DecodeName(eucKanji, kit::NameCharset::kEucJp), "日本語.txt");
    // A name the judged code page cannot hold falls back to the rule for one name.
    EXPECT_EQ(*kit::DecodeName(sjis, kit::NameCharset::kEucJp), "日本語.txt");
    // In CP932 the second byte of 表 is 5C, the same as a backslash. Splitting is done on the
    // decoded UTF-8 text, where that byte stands only for a real backslash, so the character stays
    // whole.
    EXPECT_EQ(kit::SplitAtBackslashes("S\\表\\x.txt"), "S/表/x.txt");
}

// Unnamed while written where the file system allows (nothing of it to find after any end of
// the process), a hidden name where it does not; in both, the archive appears only on Commit,
// never replaces a file unless asked to, and takes the mode it is given.
TEST(Kit, AtomicOutputReplacesOnlyOnCommit) {
    for (bool unnamed : {true, false}) {
        kit::UseUnnamedFiles(unnamed);
        TempDir t;
        const std::string how = unnamed ? "unnamed" : "named";
        WriteFile(t / "a.bin", "old");
        // Sorted, because a directory is listed in no fixed order and the checks below compare
        // whole lists and positions.
        auto names = [&] {
            std::vector<std::string> n = archtest::ListDir(t.path());
            std::sort(n.begin(), n.end());
            return n;
        };
        {
            // Each output lives in its own block: the checks that follow need its destructor to
            // have run, which is what discards bytes that were not committed.
            kit::AtomicOutput out(t / "a.bin");
            ASSERT_EQ(write(out.fd(), "new", 3), 3);
            const std::vector<std::string> during = names();
            if (unnamed) {
                EXPECT_EQ(during, std::vector<std::string>{"a.bin"}) << how;
            } else {
                ASSERT_EQ(during.size(), 2u) << how;
                // The hidden name sorts first because "." comes before "a", so it is at index 0.
                // Calling rfind with position 0 tests for a prefix.
                EXPECT_EQ(during[0].rfind(".a.bin.", 0), 0u) << how;
            }
        } // no commit: removed
        EXPECT_EQ(archtest::ReadFile(t / "a.bin"), "old") << how;
        EXPECT_EQ(names(), std::vector<std::string>{"a.bin"}) << how;
        {
            kit::AtomicOutput out(t / "a.bin");
            ASSERT_EQ(write(out.fd(), "new", 3), 3);
            // Without leave to replace, Commit throws and the output then goes out of scope
            // uncommitted, so the old content stays and no hidden file is left beside it.
            EXPECT_EQ(CodeOf([&] { out.Commit(false); }), kit::kArchiveExists) << how;
        }
        EXPECT_EQ(archtest::ReadFile(t / "a.bin"), "old") << how;
        EXPECT_EQ(names(), std::vector<std::string>{"a.bin"}) << how;
        {
            kit::AtomicOutput out(t / "a.bin");
            ASSERT_EQ(write(out.fd(), "new", 3), 3);
            out.Commit(true, 0640);
        }
        EXPECT_EQ(archtest::ReadFile(t / "a.bin"), "new") << how;
        {
            kit::AtomicOutput out(t / "b.bin");
            ASSERT_EQ(write(out.fd(), "b", 1), 1);
            out.Commit(false);
        }
        EXPECT_EQ(archtest::ReadFile(t / "b.bin"), "b") << how;
        EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "b.bin"})) << how;
        struct stat st;
        ASSERT_EQ(stat((t / "a.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << how;
        ASSERT_EQ(stat((t / "b.bin").c_str(), &st), 0);
        // With no mode given, the file gets what a plain create would: 0666 less the umask, for
        // example 0644 under a umask of 022.
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~static_cast<unsigned>(kit::CurrentUmask())) << how;
        // A name of the whole NAME_MAX still has room for the hidden name beside it.
        const std::string longName = t / std::string(255, 'n');
        // The order matters: the first pass creates the file without replacing, the second
        // replaces it. The other way round, the commit that may not replace would find the file
        // there and fail.
        for (bool replace : {false, true}) {
            kit::AtomicOutput out(longName);
            ASSERT_EQ(write(out.fd(), "n", 1), 1);
            EXPECT_EQ(CodeOf([&] { out.Commit(replace); }), 0) << how << replace;
        }
        EXPECT_EQ(archtest::ReadFile(longName), "n") << how;
        // A missing folder shows up when the output is made, before any byte is written, not at
        // Commit.
        EXPECT_EQ(CodeOf([&] { kit::AtomicOutput out(t / "no/such/a.bin"); }),
                  kit::kTargetNotFound);
    }
    // The setting outlasts this test and the loop ends with it off, so it is turned on again for
    // whatever runs next in the process.
    kit::UseUnnamedFiles(true);
}

TEST(Kit, CollectsWhatToPack) {
    TempDir t;
    WriteFile(t / "docs/.hidden", "h");
    WriteFile(t / "docs/sub/x.txt", "x");
    WriteFile(t / "a b.txt", "a");
    auto names = [](const std::vector<kit::PackItem> &items) {
        std::vector<std::string> out;
        out.reserve(items.size());
        for (const auto &i : items)
            out.push_back(i.name);
        return out;
    };
    EXPECT_EQ(names(kit::CollectPackItems(t.path() + "/", {"a b.txt", "docs/*"}, false)),
              (std::vector<std::string>{"a b.txt", "docs", "docs/.hidden", "docs/sub",
                                        "docs/sub/x.txt"}));
    EXPECT_EQ(names(kit::CollectPackItems(t.path() + "/docs/", {"/*"}, false)),
              (std::vector<std::string>{".hidden", "sub", "sub/x.txt"}));
    EXPECT_EQ(names(kit::CollectPackItems(t.path() + "/", {"docs"}, false)),
              (std::vector<std::string>{"docs"}));
    EXPECT_EQ(CodeOf([&] { kit::CollectPackItems(t.path(), {"nope.txt"}, true); }),
              kit::kInputNotFound);
    // Entries that climb out of the base folder or are absolute are refused as a bad list, a
    // different code from a well-formed name that does not exist.
    EXPECT_EQ(CodeOf([&] { kit::CollectPackItems(t.path(), {"../x"}, true); }), kit::kBadListFile);
    EXPECT_EQ(CodeOf([&] { kit::CollectPackItems(t.path(), {"/etc/passwd"}, true); }),
              kit::kBadListFile);
}

// The free-space reserve on a file system of its own (nothing else writes there): with 8 MiB
// and a 4 MiB reserve, 6 MB would fit on the disk but not above the reserve. A lone .gz
// declares no size, so only the checks while writing can stop it.
TEST(Kit, ExtractionStopsBeforeTheReserve) {
    TempDir t;
    archtest::SmallFs fs("8m");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string &small = fs.path();
    // The archives are made in `t`, not on the small file system, so they take none of the space
    // being measured.
    for (const char *n : {"6000000", "3000000"})
        ASSERT_EQ(archtest::Sh(std::string("head -c ") + n +
                               " /dev/zero | tr '\\0' a | gzip -c > " +
                               archtest::Quote(t / (std::string(n) + ".gz")))
                      .status,
                  0);
    kit::ExtractRequest req;
    req.baseDir = small;
    req.enableFormats = [](struct archive *a) {
        archive_read_support_format_raw(a);
        archive_read_support_filter_gzip(a);
    };
    // A raw stream carries no member name, so the request has to supply one.
    req.rawName = [](struct archive *, struct archive_entry *) { return std::string("out"); };
    // 4 << 20 is 4,194,304 bytes. Of 8,388,608 in all, a 6,000,000 byte file would leave
    // 2,388,608, below the reserve, while 3,000,000 leaves 5,388,608.
    req.reserveBytes = 4 << 20;
    req.archivePath = t / "6000000.gz";
    kit::Reporter rep("test");
    EXPECT_EQ(CodeOf([&] { kit::ExtractArchive(req, rep); }), kit::kDiskFull);
    // The partly written file must be gone, which also gives the second extraction the whole space
    // again.
    EXPECT_TRUE(std::filesystem::is_empty(small));
    req.archivePath = t / "3000000.gz";
    // A new reporter, so the result checked below belongs to the second run alone.
    kit::Reporter rep2("test");
    kit::ExtractArchive(req, rep2);
    EXPECT_EQ(rep2.Result(), 0);
    EXPECT_EQ(std::filesystem::file_size(small + "/out"), 3000000u);
}

// Folders known sound in one call skip the disk writer's walk for links; links that appear
// below them (made by the archive or there before) must still stop every write through them.
TEST(Kit, NoWriteThroughLinksBelowKnownFolders) {
    TempDir t;
    std::string out = t / "out", victim = t / "victim";
    std::filesystem::create_directories(out + "/keep");
    std::filesystem::create_directories(victim);
    // These two links exist before extraction starts, one at the top and one inside a folder that
    // the archive also names. The links made by the archive itself come from the script.
    symlink(victim.c_str(), (out + "/old").c_str());
    symlink(victim.c_str(), (out + "/keep/out").c_str());
    // Each regular file holds its own name as its data. The links point to ".", ".." and "../..",
    // all still inside the output folder, so a write through one would not reach `victim` but show
    // up as a stray file: e/deep/l/h.txt would land as h.txt at the top.
    const char *script = R"(
import io, sys, tarfile
t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)
def add(name, kind=tarfile.REGTYPE, link=''):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.mode = 0o755
    data = b'' if kind != tarfile.REGTYPE else name.encode()
    i.size = len(data); t.addfile(i, io.BytesIO(data))
add('d/', tarfile.DIRTYPE); add('d/a.txt'); add('d/l', tarfile.SYMTYPE, '.'); add('d/l/b.txt')
add('d/m', tarfile.SYMTYPE, '..'); add('d/m/c.txt'); add('d/l/sub/e.txt')
add('old/x.txt'); add('old/sub/y.txt')
add('keep/', tarfile.DIRTYPE); add('keep/f.txt'); add('keep/out/z.txt'); add('keep/out/s/w.txt')
add('e/deep/f.txt'); add('e/deep/g.txt'); add('e/deep/l', tarfile.SYMTYPE, '../..'); add('e/deep/l/h.txt')
t.close()
)";
    ASSERT_EQ(archtest::Python(t.path(), script, archtest::Quote(t / "a.tar")).status, 0);
    kit::ExtractRequest req;
    req.archivePath = t / "a.tar";
    req.baseDir = out;
    req.enableFormats = [](struct archive *a) { archive_read_support_format_tar(a); };
    kit::Reporter rep("test");
    kit::ExtractArchive(req, rep);
    // Refused members do not end the run: the "e/deep" files come after several refusals and are
    // still expected below.
    EXPECT_EQ(rep.Result(), kit::kMemberRefused);
    EXPECT_TRUE(std::filesystem::is_empty(victim));
    std::set<std::string> got;
    // The iterator does not follow links to folders, so "old" and "keep/out" appear as single
    // entries. That is why `victim` needs its own check above.
    for (auto &e : std::filesystem::recursive_directory_iterator(out))
        got.insert(e.path().string().substr(out.size() + 1));
    EXPECT_EQ(got, (std::set<std::string>{"d", "d/a.txt", "d/l", "d/m", "old", "keep", "keep/f.txt",
                                          "keep/out", "e", "e/deep", "e/deep/f.txt", "e/deep/g.txt",
                                          "e/deep/l"}));
    EXPECT_EQ(archtest::ReadFile(out + "/e/deep/g.txt"), "e/deep/g.txt");
}

// A failure's reason names what happened and a bounded list of the files.
TEST(Kit, ReasonTextIsBounded) {
    std::string messages;
    for (int i = 0; i < 20; ++i)
        messages += "tar32: exists, not replaced: /w/f" + std::to_string(i) + ".txt\n";
    // Twelve files are listed, f0 to f11, and the other 20 - 12 = 8 are only counted. The "tar32:
    // " in front of each message is dropped.
    const std::string text = kit::ReasonText(kit::kMemberExists, messages);
    EXPECT_EQ(text.rfind("Some files exist already and were not replaced:\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nexists, not replaced: /w/f11.txt\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("/w/f12.txt"), std::string::npos) << text;
    // The expected ending is 11 characters long, its line break included, so nothing may follow
    // the count.
    EXPECT_EQ(text.substr(text.size() - 11), "\nand 8 more") << text;
    EXPECT_EQ(kit::CountText(2000), "2,000");
    EXPECT_EQ(kit::CountText(999), "999");
    EXPECT_EQ(kit::SizeText(48000000), "48 MB");
}

// The one size text every progress view shows.
TEST(Kit, ProgressBytesText) {
    // A total of 0 means it is not known, so only the bytes done are shown.
    EXPECT_EQ(kit::ProgressBytesText(312, 0), "312 bytes");
    // Units are powers of 1000 and values are rounded, not cut: 1500 bytes is 1.5 kB and shows as
    // "2 kB". From gigabytes on one decimal is kept, even when it is zero, as in "4.0 GB".
    EXPECT_EQ(kit::ProgressBytesText(1500, 48000000), "2 kB of 48 MB");
    EXPECT_EQ(kit::ProgressBytesText(2100000000, 4000000000), "2.1 GB of 4.0 GB");
}
