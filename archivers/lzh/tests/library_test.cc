// Unlha32.so loaded as the program loads it, driven with the command lines
// the core sends, and checked with independent tools.
#include "archiver_test_kit.h"
#include "crc16.h"
#include "pack_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace brenvik::lzh::testing {

using namespace archtest;
namespace {

// Unlha32.so as the program loads it.
const Library &Lib() {
    static Library lib(UNLHA32_PATH);
    return lib;
}

int32_t Unlha(const std::string &cmdline) {
    return Lib().Call("Unlha", cmdline);
}

int32_t Check(const std::string &file) {
    return Lib().CheckArchive("UnlhaCheckArchive", file, 1);
}

const std::string kCreate = "u -a1 -r2 -x1 -l1 -jp1 -o2 ";
const std::string kExtract = "e -a1 -x1 -l1 -jp1 -m1 -c0";

std::string Create(const std::string &base, const std::string &dir, const std::string &list,
                   const std::string &profile = "") {
    return kCreate + profile + " " + Q(base) + " " + Q(dir + "/") + " @" + Q(list);
}

std::string Extract(const std::string &archive, const std::string &dir) {
    return kExtract + " " + Q(archive) + " " + Q(dir + "/") + " *";
}

std::string Fixture(const std::string &name) {
    return std::string(LZH_FIXTURES) + "/" + name;
}

TEST(Library, ExportsTheCallingForm) {
    EXPECT_NE(Lib().Find("Unlha"), nullptr);
    EXPECT_NE(Lib().Find("UnlhaCheckArchive"), nullptr);
}

// A drop of files, a folder with hidden files and names with blanks and in
// Japanese: the archive gets ".lzh" and all three decoders read it exactly.
TEST(Library, CreatesWhatDecodersReadExactly) {
    for (const std::string profile : {"", "-jm2"}) {
        SCOPED_TRACE("profile [" + profile + "]");
        TempDir t;
        const std::string w = t / "my work";
        MakeDirs(w + "/docs/sub");
        WriteFile(w + "/a b.txt", MakeText(200000, 1));
        WriteFile(w + "/docs/.hidden", "hidden\n");
        WriteFile(w + "/docs/caf\xC3\xA9 \xE3\x80\x9C.txt", "not in 932\n");
        WriteFile(w + "/docs/sub/日本語.txt", MakeText(30000, 2));
        WriteFile(w + "/docs/sub/random.bin", MakeRandom(70000, 3));
        WriteFile(w + "/not packed.txt", "x");
        MakeDirs(t / "tmp dir");
        WriteListFile(t / "tmp dir/0A.tmp", {"a b.txt", "docs/*"});
        ASSERT_EQ(Unlha(Create(w + "/a b", w, t / "tmp dir/0A.tmp", profile)), 0);
        const std::string archive = w + "/a b.lzh";
        ASSERT_TRUE(ReadFile(archive).size() > 0);

        MakeDirs(t / "expect/docs/sub");
        RunTool("cp -a " + Quote(w + "/a b.txt") + " " + Quote(t / "expect"));
        RunTool("cp -a " + Quote(w + "/docs") + " " + Quote(t / "expect"));
        std::string out;
        EXPECT_EQ(RunTool("lha t " + Quote(archive), &out), 0) << out;
        EXPECT_EQ(RunTool("lsar -t " + Quote(archive), &out), 0) << out;
        MakeDirs(t / "bsdtar");
        ASSERT_EQ(RunTool("bsdtar -xf " + Quote(archive) + " -C " + Quote(t / "bsdtar"), &out), 0)
            << out;
        EXPECT_EQ(CompareTrees(t / "expect", t / "bsdtar"), "");
        MakeDirs(t / "ours");
        ASSERT_EQ(Unlha(Extract(archive, t / "ours")), 0);
        EXPECT_EQ(CompareTrees(t / "expect", t / "ours"), "");
    }
}

TEST(Library, ExtensionRule) {
    struct Case {
        const char *base;
        const char *made;
    };
    const Case cases[] = {{"plain", "plain.lzh"},
                          {"v1.0 final", "v1.0 final.lzh"},
                          {".bashrc", ".bashrc.lzh"},
                          {"kept.lzh", "kept.lzh"},
                          {"KEPT.LZH", "KEPT.LZH"},
                          {"report.v2", "report.v2.lzh"},
                          {"archive.tar", "archive.tar.lzh"},
                          {"my.docs", "my.docs.lzh"}};
    for (const Case &c : cases) {
        TempDir t;
        // A folder with a dot in its name, dropped: its archive goes beside it.
        MakeDirs(t / "my.docs");
        WriteFile(t / "f.txt", "data data data data data\n");
        WriteListFile(t / "list", {"f.txt"});
        ASSERT_EQ(Unlha(Create(t / c.base, t.path(), t / "list")), 0) << c.base;
        EXPECT_EQ(access((t / c.made).c_str(), F_OK), 0) << c.base;
        EXPECT_EQ(Check(t / c.made), 1) << c.base;
    }
}

// Update keeps members it is not given (byte for byte, even -lh6- ones from
// another tool) and replaces the ones of the same name.
TEST(Library, UpdateKeepsAndReplaces) {
    TempDir t;
    const std::string archive = t / "arc.lzh";
    const std::string original = ReadFile(Fixture("test_read_format_lha_lh6.lzh"));
    WriteFile(archive, original);
    WriteFile(t / "file1", "replaced content\n");
    WriteFile(t / "new.txt", MakeText(5000, 4));
    WriteListFile(t / "list", {"file1", "new.txt"});
    ASSERT_EQ(Unlha(Create(t / "arc", t.path(), t / "list")), 0);

    std::string out;
    ASSERT_EQ(RunTool("lha t " + Quote(archive), &out), 0) << out;
    MakeDirs(t / "x");
    ASSERT_EQ(RunTool("bsdtar -xf " + Quote(archive) + " -C " + Quote(t / "x"), &out), 0) << out;
    MakeDirs(t / "orig");
    RunTool("bsdtar -xf " + Quote(Fixture("test_read_format_lha_lh6.lzh")) + " -C " +
            Quote(t / "orig"));
    EXPECT_EQ(ReadFile(t / "x/file1"), "replaced content\n");
    EXPECT_EQ(ReadFile(t / "x/new.txt"), ReadFile(t / "new.txt"));
    EXPECT_EQ(ReadFile(t / "x/file2"), ReadFile(t / "orig/file2"));
    EXPECT_EQ(RunTool("readlink " + Quote(t / "x/dir2/symlink1"), &out), 0);
    EXPECT_EQ(out, "../file1\n");
    // The kept -lh6- member is copied as it was.
    EXPECT_NE(ReadFile(archive).find("-lh6-"), std::string::npos);
    // That it keeps the archive's mode is a property of every library (kit/tests/contract_test).
}

// Failures leave no archive behind and an existing one exactly as it was.
TEST(Library, FailuresLoseNothing) {
    TempDir t;
    WriteFile(t / "f.txt", "content\n");
    WriteListFile(t / "missing", {"f.txt", "nope.txt"});
    WriteFile(t / "text.lzh", "not an archive at all\n");
    WriteListFile(t / "ok", {"f.txt"});
    EXPECT_EQ(Unlha(Create(t / "text.lzh", t.path(), t / "ok")), 0x202);
    EXPECT_EQ(ReadFile(t / "text.lzh"), "not an archive at all\n");

    WriteFile(t / "old.lzh", ReadFile(Fixture("test_read_format_lha_header0.lzh")));
    EXPECT_EQ(Unlha(Create(t / "old", t.path(), t / "missing")), 0x104);
    EXPECT_EQ(ReadFile(t / "old.lzh"), ReadFile(Fixture("test_read_format_lha_header0.lzh")));
}

TEST(Library, CommandsRefused) {
    TempDir t;
    WriteFile(t / "f.txt", "content\n");
    WriteListFile(t / "ok", {"f.txt"});
    ASSERT_EQ(Unlha(Create(t / "a", t.path(), t / "ok")), 0);
    // The self-extracting step: a quoted path with a trailing blank inside
    // the quotes, and an empty selection.
    // It makes a.run beside the archive, which the library leaves where it is.
    EXPECT_EQ(Unlha("s -gw3  \"" + t / "a.lzh" + " \" " + t.path() + "/ "), 0);
    EXPECT_EQ(access((t / "a.run").c_str(), X_OK), 0);
    EXPECT_EQ(access((t / "a.lzh").c_str(), F_OK), 0);
    EXPECT_EQ(Unlha("u -zz " + t / "a" + " " + t.path() + "/ @" + t / "ok"), 0x101);
    EXPECT_EQ(Unlha("q " + t / "a.lzh" + " " + t.path() + "/ *"), 0x101);
    EXPECT_EQ(Unlha("u -a1 -r2 -o1 " + t / "a" + " " + t.path() + "/ @" + t / "ok"), 0x102);
    EXPECT_EQ(Unlha("e -a1 " + t / "a.lzh" + " " + t.path() + "/ *"), 0x102)
        << "extraction without paths is not offered";
    EXPECT_EQ(Unlha(""), 0x101);
}

TEST(Library, CheckAnswersFromTheStructure) {
    TempDir t;
    WriteFile(t / "f.txt", MakeText(3000, 5));
    WriteListFile(t / "ok", {"f.txt"});
    ASSERT_EQ(Unlha(Create(t / "ours", t.path(), t / "ok")), 0);
    RunTool("cd " + Quote(t.path()) + " && zip -q z.zip f.txt && cp z.zip zip-named.lzh");
    WriteFile(t / "text.lzh", MakeText(3000, 6));
    const struct {
        std::string file;
        int32_t expected;
    } cases[] = {{t / "ours.lzh", 1},
                 {Fixture("test_read_format_lha_header0.lzh"), 1},
                 {Fixture("test_read_format_lha_lh6.lzh"), 1},
                 {t / "zip-named.lzh", 0},
                 {t / "text.lzh", 0},
                 {t / "missing.lzh", 0},
                 {t.path(), 0}};
    for (const auto &c : cases)
        EXPECT_EQ(Check(c.file), c.expected) << c.file;
}

// Archives other tools made: the same files as bsdtar extracts.
TEST(Library, ExtractsFixturesAsBsdtarDoes) {
    for (const char *name : {"test_read_format_lha_header0.lzh", "test_read_format_lha_lh6.lzh"}) {
        SCOPED_TRACE(name);
        TempDir t;
        MakeDirs(t / "ours");
        MakeDirs(t / "bsdtar");
        ASSERT_EQ(Unlha(Extract(Fixture(name), t / "ours")), 0);
        RunTool("bsdtar -xf " + Quote(Fixture(name)) + " -C " + Quote(t / "bsdtar"));
        EXPECT_EQ(CompareTrees(t / "bsdtar", t / "ours"), "");
        // Again over what is there: nothing is replaced.
        WriteFile(t / "ours/file1", "mine\n");
        EXPECT_EQ(Unlha(Extract(Fixture(name), t / "ours")), 0x302);
        EXPECT_EQ(ReadFile(t / "ours/file1"), "mine\n");
    }
}

// Every method the reader takes, in streams we make: -lh5-, and -lh6- and
// -lh7- streams (ours, within 8 KiB, with their 5-bit P table counts).
TEST(Library, ExtractsEveryLhMethod) {
    const std::string data = MakeText(120000, 31) + MakeBinary(50000, 32);
    for (const char *method : {"-lh5-", "-lh6-", "-lh7-"}) {
        SCOPED_TRACE(method);
        TempDir t;
        Lh5Options options;
        options.p_count_bits = std::string(method) == "-lh5-" ? 4 : 5;
        WriteForcedMember(t / "m.lzh", data, options, method);
        std::string out;
        EXPECT_EQ(RunTool("lha t " + Quote(t / "m.lzh"), &out), 0) << out;
        EXPECT_EQ(RunTool("lsar -t " + Quote(t / "m.lzh"), &out), 0) << out;
        MakeDirs(t / "x");
        ASSERT_EQ(Unlha(Extract(t / "m.lzh", t / "x")), 0);
        EXPECT_TRUE(ReadFile(t / "x/member.bin") == data);
    }
}

void Put(std::string &s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(v >> (8 * i));
}

uint16_t Crc(const std::string &s) {
    return ComputeCrc16(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// A level-0 or level-1 member, -lh0-, dated in 2025: `tail` follows the data CRC inside the
// header's checksum (level 1: the OS byte and the first extension's size), `ext` are the
// extensions the skip size counts (level 1), then the data.
std::string OldLevel(int level, const std::string &name, const std::string &data,
                     const std::string &tail, const std::string &ext = "") {
    std::string h = "-lh0-";
    Put(h, static_cast<uint32_t>(data.size() + ext.size()), 4);
    Put(h, static_cast<uint32_t>(data.size()), 4);
    Put(h, 0x5A210000, 4);
    h += '\x20';
    h += static_cast<char>(level);
    h += static_cast<char>(name.size());
    h += name;
    Put(h, Crc(data), 2);
    h += tail;
    uint8_t sum = 0;
    for (char c : h)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return std::string(1, static_cast<char>(h.size())) + static_cast<char>(sum) + h + ext + data;
}

// Level-0 members as old MS-DOS and Windows tools wrote them, with the LHa for UNIX extension
// where a mode is needed.
std::string Level0(const std::string &name, const std::string &data, uint16_t mode = 0) {
    std::string unixExt;
    if (mode) {
        unixExt = "U";
        unixExt += '\0';
        Put(unixExt, 0x60000000, 4);
        Put(unixExt, mode, 2);
        unixExt += std::string(4, '\0');
    }
    return OldLevel(0, name, data, unixExt);
}

// Level 1 with one extended header (Unix time) inside the skip size.
std::string Level1(const std::string &name, const std::string &data) {
    std::string tail = "U", ext = "\x54";
    Put(tail, 7, 2);
    Put(ext, 0x60000000, 4);
    Put(ext, 0, 2);
    return OldLevel(1, name, data, tail, ext);
}

// Level 1 from MS-DOS ('M'), without extended headers.
std::string Level1Dos(const std::string &name, const std::string &data) {
    std::string tail = "M";
    Put(tail, 0, 2);
    return OldLevel(1, name, data, tail);
}

// Level 3 (32-bit sizes throughout), -lh0-, with the header CRC.
std::string Level3(const std::string &name, const std::string &data) {
    std::string h;
    Put(h, 4, 2);
    h += "-lh0-";
    Put(h, static_cast<uint32_t>(data.size()), 4);
    Put(h, static_cast<uint32_t>(data.size()), 4);
    Put(h, 0x60000000, 4);
    h += '\x20';
    h += '\x03';
    Put(h, Crc(data), 2);
    h += 'U';
    Put(h, static_cast<uint32_t>(32 + 7 + 5 + name.size()), 4);
    Put(h, 7, 4);
    h += '\x00';
    const size_t crc_at = h.size();
    Put(h, 0, 2);
    Put(h, static_cast<uint32_t>(5 + name.size()), 4);
    h += '\x01';
    h += name;
    Put(h, 0, 4);
    const uint16_t crc = Crc(h);
    h[crc_at] = static_cast<char>(crc & 0xFF);
    h[crc_at + 1] = static_cast<char>(crc >> 8);
    return h + data;
}

// Level 2, -lh0-, OS 'M' (an MS-DOS/Windows tool), with the given extended
// headers after the header CRC (none without `headerCrc`: then our reader reads it, not
// libarchive).
std::string Level2(const std::vector<std::pair<uint8_t, std::string>> &exts,
                   const std::string &data, char os = 'M', bool headerCrc = true) {
    std::string body;
    std::vector<std::pair<uint8_t, std::string>> all;
    if (headerCrc)
        all.push_back({0x00, std::string(2, '\0')});
    all.insert(all.end(), exts.begin(), exts.end());
    for (size_t i = 0; i < all.size(); ++i) {
        body += static_cast<char>(all[i].first) + all[i].second;
        Put(body, i + 1 < all.size() ? static_cast<uint32_t>(all[i + 1].second.size() + 3) : 0, 2);
    }
    size_t total = 26 + body.size();
    if ((total & 0xFF) == 0) {
        body += '\0';
        ++total;
    }
    std::string h;
    Put(h, static_cast<uint32_t>(total), 2);
    h += "-lh0-";
    Put(h, static_cast<uint32_t>(data.size()), 4);
    Put(h, static_cast<uint32_t>(data.size()), 4);
    Put(h, 0x60000000, 4);
    h += '\x20';
    h += '\x02';
    Put(h, Crc(data), 2);
    h += os;
    Put(h, all.empty() ? 0 : static_cast<uint32_t>(all[0].second.size() + 3), 2);
    h += body;
    if (headerCrc) {
        const uint16_t crc = Crc(h);
        h[27] = static_cast<char>(crc & 0xFF);
        h[28] = static_cast<char>(crc >> 8);
    }
    return h + data;
}

std::string Utf16(const std::u16string &text) {
    std::string out;
    for (char16_t c : text)
        Put(out, c, 2);
    return out;
}

// Kept members of every header level survive an update intact.
TEST(Library, UpdateCarriesEveryHeaderLevel) {
    TempDir t;
    const std::string archive = t / "levels.lzh";
    WriteFile(archive, Level0("zero.txt", "level zero\n") + Level1("one.txt", "level one\n") +
                           Level3("three.txt", "level three\n") + std::string(1, '\0'));
    std::string out;
    ASSERT_EQ(RunTool("bsdtar -tf " + Quote(archive), &out), 0) << out;
    ASSERT_EQ(out, "zero.txt\none.txt\nthree.txt\n") << "the crafted archive itself";
    WriteFile(t / "new.txt", "added\n");
    WriteListFile(t / "list", {"new.txt"});
    ASSERT_EQ(Unlha(Create(archive, t.path(), t / "list")), 0);
    EXPECT_EQ(RunTool("lha t " + Quote(archive), &out), 0) << out;
    MakeDirs(t / "x");
    ASSERT_EQ(Unlha(Extract(archive, t / "x")), 0);
    EXPECT_EQ(ReadFile(t / "x/zero.txt"), "level zero\n");
    EXPECT_EQ(ReadFile(t / "x/one.txt"), "level one\n");
    EXPECT_EQ(ReadFile(t / "x/three.txt"), "level three\n");
    EXPECT_EQ(ReadFile(t / "x/new.txt"), "added\n");
}

TEST(Library, ExtractsOldArchivesSafely) {
    struct Case {
        const char *what;
        std::string members;
        int32_t code;
        std::vector<std::string> made; // relative to the base folder
    };
    const std::vector<Case> cases = {
        {"code page 932 name without a marker",
         Level0("\x93\xFA\x96\x7B.txt", "sjis\n"),
         0,
         {"日本.txt"}},
        {"folder path with backslashes", Level0("dir\\in.txt", "in\n"), 0, {"dir", "dir/in.txt"}},
        // 0x95 0x5C is 表: its second byte is a backslash, not a separator.
        {"932 name whose second byte is 0x5C",
         Level0("d\\\x95\x5C.txt", "t\n"),
         0,
         {"d", "d/表.txt"}},
        // Level 1 as level 0: the name decoded first, then split at its backslashes.
        {"level 1 code page 932 path with backslashes",
         Level1Dos("S\\\x93\xFA\x96\x7B\x8C\xEA\\\x83\x74\x83\x40\x83\x43\x83\x8B.txt", "s\n") +
             Level1Dos("A\\b.txt", "a\n") + Level1Dos("\x95\x5C\\x.txt", "t\n") +
             Level1("U\\\x95\x5C.txt", "u\n"),
         0,
         {"A", "A/b.txt", "S", "S/日本語", "S/日本語/ファイル.txt", "U", "U/表.txt", "表",
          "表/x.txt"}},
        {"UTF-16 name and folder headers",
         Level2({{0x01, "x.txt"},
                 {0x44, Utf16(u"日本語.txt")},
                 {0x45, Utf16(u"フォルダ") + "\xFF\xFF"}},
                "utf16\n"),
         0,
         {"フォルダ", "フォルダ/日本語.txt"}},
        // 0xFFFF between folder names: each a UTF-16 '/', two bytes like every unit.
        {"UTF-16 folder path of two folders",
         Level2({{0x01, "x.txt"},
                 {0x44, Utf16(u"名.txt")},
                 {0x45, Utf16(u"上") + "\xFF\xFF" + Utf16(u"下")}},
                "deep\n", 'M', false),
         0,
         {"上", "上/下", "上/下/名.txt"}},
        {"level 2 from Windows without a code page",
         Level2({{0x01, "\x95\x5C.txt"}}, "table\n"),
         0,
         {"表.txt"}},
        // Unmarked names judged over the archive and its OS type: "ý" (C3 BD) is valid in
        // 932 too, where it reads "ﾃｽ", and LHa for UNIX writes the system's encoding.
        {"UTF-8 from Unix, valid in 932 as well",
         Level2({{0x01, "\xC3\xBD.txt"}}, "u\n", 'U') + Level2({{0x01, "a.txt"}}, "a\n", 'U'),
         0,
         {"a.txt", "ý.txt"}},
        {"the same bytes from Windows", Level2({{0x01, "\xC3\xBD.txt"}}, "w\n"), 0, {"ﾃｽ.txt"}},
        {"EUC-JP from Unix",
         Level2({{0x01, "\xC6\xFC\xCB\xDC\xB8\xEC.txt"}}, "e\n", 'U') +
             Level2({{0x02, "\xA4\xAB\xA4\xCA\xFF"}, {0x01, "x.txt"}}, "k\n", 'U'),
         0,
         {"かな", "かな/x.txt", "日本語.txt"}},
        {"climbs out",
         Level0("..\\evil.txt", "evil\n") + Level0("good.txt", "good\n"),
         0x301,
         {"good.txt"}},
        {"link out, then a file through it",
         Level0("l|/tmp", "", 0120777) + Level0("l\\x.txt", "x\n"),
         0x301,
         {"l", "l/x.txt"}},
        // libarchive's LHA reader makes any type but folder and link a plain file.
        {"a device",
         Level0("dev", "", 0020644) + Level0("after.txt", "after\n"),
         0,
         {"after.txt", "dev"}},
        {"a size that lies (the data ends early)",
         Level0("good.txt", "good\n") + Level0("lie.txt", MakeText(4000, 7)).substr(0, 1500),
         0x203,
         {"good.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        MakeDirs(t / "base");
        WriteFile(t / "a.lzh", c.members + std::string(1, '\0'));
        EXPECT_EQ(Unlha(Extract(t / "a.lzh", t / "base")), c.code);
        std::string out;
        RunTool("cd " + Quote(t / "base") + " && find . -mindepth 1 | sed 's|^./||' | sort", &out);
        std::string expected;
        for (const std::string &m : c.made)
            expected += m + "\n";
        EXPECT_EQ(out, expected);
        RunTool("ls -A " + Quote(t.path()), &out);
        EXPECT_EQ(out, "a.lzh\nbase\n") << "nothing is written beside the base folder";
        RunTool("find " + Quote(t / "base") + " ! -type f ! -type d ! -type l", &out);
        EXPECT_EQ(out, "") << "no device, FIFO or socket";
    }
}

TEST(Library, ExtractionDropsSetuid) {
    TempDir t;
    MakeDirs(t / "base");
    WriteFile(t / "a.lzh", Level0("tool", "#!/bin/sh\n", 0106755) + std::string(1, '\0'));
    ASSERT_EQ(Unlha(Extract(t / "a.lzh", t / "base")), 0);
    struct stat st;
    ASSERT_EQ(stat((t / "base/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

} // namespace
} // namespace brenvik::lzh::testing
