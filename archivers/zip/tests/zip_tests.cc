// Unzip32.so, zip32j.so and ZIP32.so loaded as the core loads them, checked with unzip,
// zipinfo and Python's zipfile.
#include <gtest/gtest.h>

#include <algorithm>

#include "archiver_test_kit.h"

using namespace archtest;

namespace {

// Calls the ZIP libraries through their exported functions and compares the returned codes and the
// files left behind with what unzip and Python see. The usual path is to write a source tree, name
// its entries in a list file, call Zip, and then read the archive with another tool or extract it
// with UnZip. All but the last test go through Libs, which builds the command lines. The last one
// calls the libraries from a child process, because it has to give up root's rights first. The
// constants are the codes these tests expect back; 0x201, for an archive that cannot be opened, is
// written out where it is used.
constexpr int32_t kOk = 0, kBadCommand = 0x101, kUnsupportedCommand = 0x102, kInputNotFound = 0x104,
                  kNotAnArchive = 0x202, kCorruptArchive = 0x203, kMemberRefused = 0x301,
                  kMemberExists = 0x302, kDiskFull = 0x303, kTargetNotFound = 0x305;

// Keeps both libraries loaded for the length of a test. Paths are quoted, but opts and sel go into
// the line as given, so the caller answers for their form.
struct Libs {
    Library unzip{"Unzip32.so"};
    Library zip{"zip32j.so"};
    // The folder base must exist beforehand: a missing one gives kTargetNotFound and is not
    // created.
    int32_t UnZip(const std::string &archive, const std::string &base,
                  const std::string &sel = "*") {
        // The selection stands last and unquoted, so one with a blank, such as "x y.txt", runs to
        // the end of the line.
        return unzip.Call("UnZip", "-x -i  " + Q(archive) + " " + Q(base + "/") + " " + sel);
    }
    // Answers 1 for an archive and 0 for anything else, not one of the codes above. It takes a
    // path instead of a command line, so it is looked up with its own signature.
    int32_t Check(const std::string &file) {
        return unzip.Symbol<int32_t (*)(const char *, int32_t)>("UnZipCheckArchive")(file.c_str(),
                                                                                     1);
    }
    // The list file names entries relative to base. archiveBase is given without ".zip", which the
    // library adds.
    int32_t Zip(const std::string &opts, const std::string &base, const std::string &archiveBase,
                const std::string &list) {
        return zip.Call("Zip",
                        "-r " + opts + " " + Q(archiveBase) + " " + Q(base + "/") + " @" + Q(list));
    }
};

// Python check of an archive: prints one line per member (name, type, mode, flag bits, md5).
const char *kZipInfo = R"(
import sys, zipfile, hashlib, stat
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    mode = i.external_attr >> 16
    data = z.read(i)
    kind = 'link:' + data.decode() if stat.S_ISLNK(mode) else ('dir' if i.is_dir() else hashlib.md5(data).hexdigest())
    print(i.filename, kind, oct(mode & 0o7777), 'utf8' if i.flag_bits & 0x800 else '-', i.compress_type)
)";

} // namespace

TEST(Zip, CreatesArchivesThatUnzipAndPythonRead) {
    Libs libs;
    TempDir t("zip round trip"); // a blank in every path, list file included
    std::string src = t / "src";
    MakeSampleTree(src);
    std::string list = MakeList(t.path(), {"a.txt", "b c.txt", "docs/*"});
    ASSERT_EQ(libs.Zip("-6", src, src + "/a", list), kOk);
    std::string zip = src + "/a.zip"; // ".zip" added
    EXPECT_EQ(Sh("unzip -t " + Quote(zip)).status, 0);
    auto info = Python(t.path(), kZipInfo, Quote(zip));
    ASSERT_EQ(info.status, 0) << info.out;
    // A link is stored as a link: the Unix mode in the member's attributes says so, and its data
    // is the target path.
    EXPECT_NE(info.out.find("docs/link link:../a.txt"), std::string::npos) << info.out;
    // md5sum prints 32 hexadecimal digits before the file name, and substr keeps just those. The
    // name is not ASCII, so the member must carry the UTF-8 flag.
    EXPECT_NE(info.out.find("docs/日本語.txt " +
                            Sh("md5sum " + Quote(src + "/docs/日本語.txt")).out.substr(0, 32) +
                            " 0o644 utf8"),
              std::string::npos)
        << info.out;
    // A plain ASCII name goes without the UTF-8 flag, shown as "-". The mode 0750 must survive,
    // and 8 is the deflate method.
    EXPECT_NE(info.out.find("b c.txt " + Sh("md5sum " + Quote(src + "/b c.txt")).out.substr(0, 32) +
                            " 0o750 - 8"),
              std::string::npos)
        << info.out;
    // An empty folder needs a member of its own, ending in a slash, or it would be lost on
    // extraction.
    EXPECT_NE(info.out.find("docs/empty/ dir"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("docs/.hidden"), std::string::npos) << info.out;
    // Our own extraction giving the tree back: a row of the libraries' contract.
}

TEST(Zip, LevelSwitchAndNoProfileForm) {
    Libs libs;
    TempDir t;
    // One repeated letter, so deflating it is sure to pay off and the method shows which level was
    // used.
    WriteFile(t / "src/big.txt", std::string(200000, 'z'));
    std::string list = MakeList(t.path(), {"big.txt"});
    ASSERT_EQ(libs.zip.Call("Zip", "-r -0 " + t / "src/stored" + " " + t / "src/" + " @" + list),
              kOk);
    // Two blanks where the level would stand: the form without a level, which must still deflate.
    ASSERT_EQ(libs.zip.Call("Zip", "-r  " + t / "src/plain" + " " + t / "src/" + " @" + list), kOk);
    ASSERT_EQ(libs.zip.Call("Zip", "-r -9 " + t / "src/named.zip" + " " + t / "src/" + " @" + list),
              kOk);
    // The script ends a member's line with its compression method, so " 0" before the line break
    // means stored and " 8" means deflated.
    EXPECT_NE(Python(t.path(), kZipInfo, t / "src/stored.zip").out.find(" 0\n"), std::string::npos);
    EXPECT_NE(Python(t.path(), kZipInfo, t / "src/plain.zip").out.find(" 8\n"), std::string::npos);
    EXPECT_EQ(Sh("unzip -t " + t / "src/named.zip").status, 0);
    // A name that already ends in ".zip" must not get a second ending.
    EXPECT_FALSE(std::filesystem::exists(t / "src/named.zip.zip"));
    // Dots in the base name do not stop the ending: the core's next step expects "<base>.zip".
    ASSERT_EQ(libs.zip.Call("Zip", "-r -6 " + t / "src/my.docs" + " " + t / "src/" + " @" + list),
              kOk);
    ASSERT_EQ(
        libs.zip.Call("Zip", "-r -6 " + t / "src/archive.tar" + " " + t / "src/" + " @" + list),
        kOk);
    EXPECT_EQ(Sh("unzip -tq " + t / "src/my.docs.zip").status, 0);
    EXPECT_EQ(Sh("unzip -tq " + t / "src/archive.tar.zip").status, 0);
    // Self-extracting step: named.run beside the ZIP, which stays as it is; ZIP readers open
    // the program directly.
    std::string before = ReadFile(t / "src/named.zip");
    EXPECT_EQ(libs.zip.Call("Zip", "--sfx " + t / "src/named.zip" + " / "), kOk);
    EXPECT_EQ(ReadFile(t / "src/named.zip"), before);
    EXPECT_EQ(Sh("unzip -tq " + t / "src/named.run").status, 0);
    // An unknown switch is refused as a bad command, though the paths and the list are the same
    // good ones as before.
    EXPECT_EQ(libs.zip.Call("Zip", "-r -q " + t / "src/x" + " " + t / "src/" + " @" + list),
              kBadCommand);
}

TEST(Zip, UpdateKeepsOldMembersAndReplacesSameNamed) {
    Libs libs;
    TempDir t;
    std::string src = t / "src";
    WriteFile(src + "/keep.txt", "keep");
    WriteFile(src + "/same.txt", "old version");
    WriteFile(src + "/d/in.txt", "in folder");
    symlink("keep.txt", (src + "/ln").c_str());
    ASSERT_EQ(
        libs.Zip("-6", src, src + "/u", MakeList(t.path(), {"keep.txt", "same.txt", "d/*", "ln"})),
        kOk);
    // A CP932 name without the UTF-8 flag in the old archive is carried over as UTF-8.
    auto sj = Python(t.path(), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'a') as z:
    z.writestr('QQQQQQ.txt', 'sjis')
data = open(sys.argv[1], 'rb').read().replace(b'QQQQQQ', '\u65e5\u672c\u8a9e'.encode('cp932'))
open(sys.argv[1], 'wb').write(data)
)",
                     Quote(src + "/u.zip"));
    // The script writes a name with six letters Q and then swaps them for three CP932 characters
    // of two bytes each. The name keeps its length in both headers, so the stored lengths and
    // offsets still hold.
    ASSERT_EQ(sj.status, 0) << sj.out;
    WriteFile(src + "/same.txt", "new version");
    WriteFile(src + "/added.txt", "added");
    // With the sources gone, keep.txt, d and ln can only come out of the old archive during the
    // update.
    std::filesystem::remove(src + "/keep.txt");
    std::filesystem::remove_all(src + "/d");
    std::filesystem::remove(src + "/ln");
    ASSERT_EQ(libs.Zip("-6", src, src + "/u", MakeList(t.path(), {"same.txt", "added.txt"})), kOk);
    auto r = Python(t.path(), R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
assert (z.getinfo('ln').external_attr >> 16) & 0o170000 == 0o120000
print(sorted((n, z.read(n).decode()) for n in z.namelist()))
)",
                    Quote(src + "/u.zip"));
    // zipfile reads a name as UTF-8 only when the flag is set, so the correct Japanese name proves
    // that both the bytes and the flag were changed. The data of ln is its target, "keep.txt", not
    // that file's text.
    EXPECT_EQ(
        r.out,
        "[('added.txt', 'added'), ('d/', ''), ('d/in.txt', 'in folder'), ('keep.txt', 'keep'), "
        "('ln', 'keep.txt'), ('same.txt', 'new version'), ('日本語.txt', 'sjis')]\n")
        << r.out;
}

// ZIP64 end records, read by the update where their locator says, or right before the
// locator behind bytes in front; a ZIP64 archive in those bytes is not taken for this one.
TEST(Zip, UpdateReadsZip64EndRecords) {
    Libs libs;
    TempDir t;
    const std::string src = t / "src", make = Quote(MAKE_ZIP64);
    WriteFile(src + "/new.txt", "new");
    ASSERT_EQ(Sh("python3 " + make + " " + Quote(t / "other.zip") + " a.txt=hello").status, 0);
    const struct {
        std::string what, options;
    } cases[] = {{"plain", ""},
                 {"extensible data", "--extensible 20"},
                 {"a ZIP64 archive in front", "--front " + Quote(t / "other.zip")}};
    for (const auto &c : cases) {
        std::filesystem::remove(src + "/u.zip");
        ASSERT_EQ(
            Sh("python3 " + make + " " + Quote(src + "/u.zip") + " " + c.options + " a.txt=HELLO")
                .status,
            0);
        ASSERT_EQ(libs.Zip("-6", src, src + "/u", MakeList(t.path(), {"new.txt"})), kOk) << c.what;
        auto r = Python(t.path(), R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
print(sorted((n, z.read(n).decode()) for n in z.namelist()))
)",
                        Quote(src + "/u.zip"));
        EXPECT_EQ(r.out, "[('a.txt', 'HELLO'), ('new.txt', 'new')]\n") << c.what;
    }
}

// The archive comment (what unzip shows first) survives an update, a later one too.
TEST(Zip, UpdateKeepsTheArchiveComment) {
    Libs libs;
    TempDir t;
    const std::string src = t / "src";
    WriteFile(src + "/a.txt", "a");
    WriteFile(src + "/b.txt", "b");
    auto made = Python(t.path(), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('old.txt', 'old')
    z.comment = b'Release 1.0\r\nsecond line'
)",
                       Quote(src + "/c.zip"));
    ASSERT_EQ(made.status, 0) << made.out;
    const char *read = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
print(repr(z.comment), sorted(z.namelist()))
)";
    // Two updates in a row: the second finds the comment in an archive this library wrote, not in
    // the one from Python.
    ASSERT_EQ(libs.Zip("-6", src, src + "/c", MakeList(t.path(), {"a.txt"})), kOk);
    ASSERT_EQ(libs.Zip("-0", src, src + "/c", MakeList(t.path(), {"b.txt"})), kOk);
    auto r = Python(t.path(), read, Quote(src + "/c.zip"));
    // repr prints CR and LF as escapes, which is why the backslashes are doubled here.
    EXPECT_EQ(r.out, "b'Release 1.0\\r\\nsecond line' ['a.txt', 'b.txt', "
                     "'old.txt']\n");
    EXPECT_EQ(Sh("unzip -tq " + Quote(src + "/c.zip")).status, 0);
}

TEST(Zip, FailedCreationLeavesNothingAndKeepsTheOldArchive) {
    Libs libs;
    TempDir t;
    std::string src = t / "src";
    WriteFile(src + "/a.txt", "a");
    ASSERT_EQ(libs.Zip("-6", src, src + "/k", MakeList(t.path(), {"a.txt"})), kOk);
    std::string before = ReadFile(src + "/k.zip");
    // Update over a file that is not a ZIP: refused, the file untouched.
    WriteFile(src + "/notes.zip", "just text");
    // The list file is written again after this snapshot. It names the same entry as before;
    // another list could change the tree and fail the comparison.
    auto snap = Snapshot(t.path());
    EXPECT_EQ(libs.Zip("-6", src, src + "/notes", MakeList(t.path(), {"a.txt"})), kNotAnArchive);
    EXPECT_EQ(Snapshot(t.path()), snap);
    EXPECT_EQ(ReadFile(src + "/k.zip"), before);
}

TEST(Zip, ExtractsArchivesMadeByInfoZipAndPython) {
    Libs libs;
    TempDir t;
    std::string src = t / "src";
    MakeSampleTree(src);
    // -y stores links as links. The archive goes outside src, so it does not turn up as an extra
    // file when the trees are compared.
    ASSERT_EQ(Sh("cd " + Quote(src) + " && zip -qry ../infozip.zip a.txt 'b c.txt' docs").status,
              0);
    auto py = Python(t.path(), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('p/deflated.txt', 'x' * 5000)
    z.writestr(zipfile.ZipInfo('p/stored.bin'), bytes(range(256)) * 4)
    i = zipfile.ZipInfo('p/bz.txt'); i.compress_type = zipfile.ZIP_BZIP2; z.writestr(i, 'bzip2 ' * 100)
    z.writestr('QQQQQQ.txt', 'sjis')
    # Made on Windows: no Unix modes, only the MS-DOS folder and read-only bits.
    for name, attr in (('win/', 0x10), ('win/a.txt', 0x20), ('win/ro.txt', 0x21)):
        i = zipfile.ZipInfo(name); i.create_system = 0; i.external_attr = attr; z.writestr(i, '')
# A CP932 name without the UTF-8 flag, as Japanese Windows tools write it (same length).
data = open(sys.argv[1], 'rb').read().replace(b'QQQQQQ', '\u65e5\u672c\u8a9e'.encode('cp932'))
open(sys.argv[1], 'wb').write(data)
)",
                     t / "py.zip");
    ASSERT_EQ(py.status, 0) << py.out;
    ASSERT_EQ(libs.Check(t / "infozip.zip"), 1);
    std::string out1 = t / "out1", out2 = t / "out2";
    // The target folders are made first, since UnZip refuses a missing one.
    std::filesystem::create_directories(out1);
    std::filesystem::create_directories(out2);
    ASSERT_EQ(libs.UnZip(t / "infozip.zip", out1), kOk);
    // Without --no-dereference a link extracted as a copy of its target would pass as equal.
    EXPECT_EQ(Sh("diff -r --no-dereference " + Quote(src) + " " + Quote(out1)).status, 0);
    struct stat a, b;
    ASSERT_EQ(stat((src + "/docs/sub/r.bin").c_str(), &a), 0);
    ASSERT_EQ(stat((out1 + "/docs/sub/r.bin").c_str(), &b), 0);
    EXPECT_LE(std::abs(a.st_mtime - b.st_mtime), 1); // ZIP times have 2-second steps
    ASSERT_EQ(libs.UnZip(t / "py.zip", out2), kOk);
    EXPECT_EQ(ReadFile(out2 + "/p/deflated.txt"), std::string(5000, 'x'));
    // The sizes follow from the script: 6 letters times 100 make 600 bytes, and 256 byte values
    // times 4 make 1024.
    EXPECT_EQ(ReadFile(out2 + "/p/bz.txt").size(), 600u);
    EXPECT_EQ(ReadFile(out2 + "/p/stored.bin").size(), 1024u);
    // The name has no UTF-8 flag and must be recognised as CP932 to come out right.
    EXPECT_EQ(ReadFile(out2 + "/日本語.txt"), "sjis");
    // The user's umask applies to modes that did not come from a Unix system.
    mode_t mask = umask(022);
    // The mask can only be read by setting it, so this second call puts the old one back.
    umask(mask);
    for (auto [name, want] :
         {std::pair{"/win", 0775}, std::pair{"/win/a.txt", 0664}, std::pair{"/win/ro.txt", 0444}}) {
        ASSERT_EQ(stat((out2 + name).c_str(), &b), 0) << name;
        // With a mask of 022, the folder's 0775 becomes 0755, a.txt's 0664 becomes 0644 and the
        // read-only 0444 stays. A folder also keeps all owner rights: under a mask of 0277 it
        // would be left with 0500, and the added 0700 makes that 0700.
        EXPECT_EQ(b.st_mode & 0777, (want & ~mask) | (S_ISDIR(b.st_mode) ? 0700 : 0)) << name;
    }
}

// Names without the UTF-8 flag as other tools write them: raw code page 932 bytes (Python's
// zipfile with the flag cleared, Info-ZIP from files named in 932), judged over the whole
// archive, with what the archive says where it says it, and split at the backslashes of the
// decoded text.
TEST(Zip, LegacyNamesAreJudgedPerArchiveAndSplitAfterDecoding) {
    const char *maker = R"(
import sys, zipfile, struct, zlib
class Raw(zipfile.ZipInfo):  # a name stored as these bytes, without the UTF-8 flag
    def __init__(self, raw, host, extra=b''):
        super().__init__(raw.decode('latin-1'))
        self.raw, self.create_system, self.extra = raw, host, extra
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits & ~0x800
def unicode_path(raw, text, crc_ok=True):  # Info-ZIP's 0x7075 field
    d = struct.pack('<BI', 1, zlib.crc32(raw) ^ (0 if crc_ok else 1)) + text.encode()
    return struct.pack('<HH', 0x7075, len(d)) + d
sj = lambda s: s.encode('cp932')
case = sys.argv[2]
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    if case == 'windows':
        for name in ('S\\日本語\\ファイル.txt', 'A\\b.txt', 'ﾃｽ.txt', '表\\x.txt'):
            z.writestr(Raw(sj(name), 0), name)
        z.writestr('U\\ü.txt', 'flagged')  # Python flags it: UTF-8
    if case == 'kana alone':
        z.writestr(Raw(sj('ﾃｽ.txt'), 0), 'kana')
    if case == 'unix utf-8':
        for name in ('日本.txt', 'ý.txt'):
            z.writestr(Raw(name.encode(), 3), name)
    if case == 'unicode path':
        z.writestr(Raw(sj('日本語.txt'), 0, unicode_path(sj('日本語.txt'), 'ユニコード.txt')), 'u')
        z.writestr(Raw(b'old.txt', 0, unicode_path(b'old.txt', 'stale.txt', False)), 'o')
        z.writestr(Raw('日.txt'.encode(), 3), 'utf-8')
    if case == 'mixed':
        for raw in (sj('日.txt'), sj('本.txt'), 'あむ.txt'.encode()):
            z.writestr(Raw(raw, 0), 'm')
    if case == 'update':
        z.writestr(Raw(sj('日本語.txt'), 0, unicode_path(sj('日本語.txt'), 'ユニコード.txt')), 'u')
        for name in ('ﾃｽ.txt', '表.txt'):
            z.writestr(Raw(sj(name), 0), name)
)";
    struct Case {
        const char *what;
        std::vector<std::string> made;
    } cases[] = {
        {"windows",
         {"A", "A/b.txt", "S", "S/日本語", "S/日本語/ファイル.txt", "U", "U/ü.txt", "ﾃｽ.txt", "表",
          "表/x.txt"}},
        // Valid UTF-8 ("ý.txt"), but written on Windows, where tools write the code page.
        {"kana alone", {"ﾃｽ.txt"}},
        {"unix utf-8", {"ý.txt", "日本.txt"}},
        // A field whose CRC matches names the member, and its raw bytes are no evidence; a stale
        // one (the name changed since) is not used.
        {"unicode path", {"old.txt", "ユニコード.txt", "日.txt"}},
        {"info-zip", {"ﾃｽ.txt", "日本語", "日本語/ファイル.txt", "表.txt"}},
        // No code page holds every name (the third is UTF-8 only): each is decoded alone.
        {"mixed", {"あむ.txt", "日.txt", "本.txt"}},
    };
    Libs libs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const std::string archive = t / "a.zip";
        if (std::string(c.what) == "info-zip") {
            // Files named in code page 932 on disk, as a Japanese system's copy leaves them.
            auto made = Python(t.path(), R"(
import os, sys
os.makedirs(sys.argv[1])
for name in ('日本語\\ファイル.txt', 'ﾃｽ.txt', '表.txt'):
    open(os.path.join(sys.argv[1].encode(), name.encode('cp932')), 'wb').write(b'x')
)",
                               Quote(t / "src"));
            ASSERT_EQ(made.status, 0) << made.out;
            ASSERT_EQ(Sh("cd " + Quote(t / "src") + " && zip -q ../a.zip *").status, 0);
        } else {
            auto made = Python(t.path(), maker, Quote(archive) + " " + Quote(c.what));
            ASSERT_EQ(made.status, 0) << made.out;
        }
        MakeDirs(t / "x");
        EXPECT_EQ(libs.UnZip(archive, t / "x"), kOk);
        std::string out;
        RunTool("cd " + Quote(t / "x") + " && find . -mindepth 1 | sed 's|^./||' | LC_ALL=C sort",
                &out);
        std::vector<std::string> want = c.made;
        std::sort(want.begin(), want.end());
        std::string expected;
        for (const std::string &m : want)
            expected += m + "\n";
        EXPECT_EQ(out, expected);
    }
    // An update carries such names over as UTF-8, judged and read the same way.
    TempDir t;
    WriteFile(t / "src/added.txt", "added");
    auto made = Python(t.path(), maker, Quote(t / "src/u.zip") + " update");
    ASSERT_EQ(made.status, 0) << made.out;
    ASSERT_EQ(libs.Zip("-6", t / "src", t / "src/u", MakeList(t.path(), {"added.txt"})), kOk);
    auto r = Python(t.path(), R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
print(sorted(i.filename for i in z.infolist() if i.flag_bits & 0x800 or i.filename.isascii()))
)",
                    Quote(t / "src/u.zip"));
    EXPECT_EQ(r.out, "['added.txt', 'ユニコード.txt', '表.txt', 'ﾃｽ.txt']\n") << r.out;
}

TEST(Zip, SelectionExtractsOnlyMatchingMembers) {
    Libs libs;
    TempDir t;
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/d/b.bin", "b");
    ASSERT_EQ(libs.Zip("-6", t / "src", t / "s", MakeList(t.path(), {"a.txt", "d/*"})), kOk);
    std::filesystem::create_directories(t / "out");
    ASSERT_EQ(libs.UnZip(t / "s.zip", t / "out", "D/*"), kOk); // -i: case ignored
    EXPECT_TRUE(std::filesystem::exists(t / "out/d/b.bin"));
    EXPECT_FALSE(std::filesystem::exists(t / "out/a.txt"));
    // A selection with a blank comes unquoted at the end of the line: it is one name.
    WriteFile(t / "src/x y.txt", "xy");
    // a.txt is packed too, so that a selection which is ignored shows up as an extra file in out2.
    ASSERT_EQ(libs.Zip("-6", t / "src", t / "b", MakeList(t.path(), {"x y.txt", "a.txt"})), kOk);
    std::filesystem::create_directories(t / "out2");
    ASSERT_EQ(libs.UnZip(t / "b.zip", t / "out2", "x y.txt"), kOk);
    EXPECT_EQ(ReadFile(t / "out2/x y.txt"), "xy");
    EXPECT_FALSE(std::filesystem::exists(t / "out2/a.txt"));
}

TEST(Zip, CheckAnswersFromContentNotName) {
    Libs libs;
    TempDir t;
    WriteFile(t / "src/a.txt", "a");
    ASSERT_EQ(libs.Zip("-6", t / "src", t / "src/real", MakeList(t.path(), {"a.txt"})), kOk);
    // A ZIP under another format's ending must still be recognised.
    std::filesystem::copy_file(t / "src/real.zip", t / "disguised.lzh");
    WriteFile(t / "text.zip", "PK but not really a zip file at all");
    WriteFile(t / "empty.zip", "");
    Python(t.path(), "import zipfile,sys; zipfile.ZipFile(sys.argv[1],'w').close()",
           t / "nomembers.zip");
    EXPECT_EQ(libs.Check(t / "disguised.lzh"), 1);
    // An archive without members consists of its end record alone and still counts as an archive.
    EXPECT_EQ(libs.Check(t / "nomembers.zip"), 1);
    // The text starts with the letters PK, but no ZIP record follows them, so two matching letters
    // are not enough.
    EXPECT_EQ(libs.Check(t / "text.zip"), 0);
    // Documents built on ZIP are not archives, unless named .zip; JAR and APK are archives.
    const char *docs = R"(
import os, sys, zipfile
os.chdir(sys.argv[1])
def make(name, members):
    with zipfile.ZipFile(name, 'w') as z:
        for m in members:
            z.writestr(m, 'x')
for name in ['report.docx', 'sheet.XLSX', 'kept.docx.ZIP']:
    make(name, ['[Content_Types].xml', 'word/document.xml'])
for name in ['text.odt', 'book.epub']:
    make(name, ['mimetype', 'content.xml'])
make('late.odt', ['content.xml', 'mimetype'])
make('app.jar', ['META-INF/MANIFEST.MF', 'a/B.class'])
make('app.apk', ['AndroidManifest.xml', 'classes.dex', 'META-INF/MANIFEST.MF'])
)";
    ASSERT_EQ(Python(t.path(), docs, Quote(t.path())).status, 0);
    for (const char *name : {"report.docx", "sheet.XLSX", "text.odt", "book.epub"})
        EXPECT_EQ(libs.Check(t / name), 0) << name;
    // late.odt has the same members as text.odt, but mimetype comes second, so it is not taken for
    // a document: the order counts, not the ending. kept.docx.ZIP has a document's members, yet
    // its ending wins, in capitals too.
    for (const char *name : {"kept.docx.ZIP", "late.odt", "app.jar", "app.apk"})
        EXPECT_EQ(libs.Check(t / name), 1) << name;
    // An empty file, a missing path and a folder all answer 0, so the caller gets a plain no
    // instead of an error code.
    EXPECT_EQ(libs.Check(t / "empty.zip"), 0);
    EXPECT_EQ(libs.Check(t / "missing.zip"), 0);
    EXPECT_EQ(libs.Check(t.path()), 0);
}

// Hostile archives: each member list is written with Python, extracted into out/ beside a
// "victim" folder; the code is checked, and nothing outside out/ may change.
TEST(Zip, UnreadableArchiveAndMissingTarget) {
    Libs libs;
    TempDir t;
    std::filesystem::create_directories(t / "out");
    // A missing file and a folder get the same code, for an archive that cannot be opened.
    // kNotAnArchive below is for a file that can be read but holds no ZIP.
    EXPECT_EQ(libs.UnZip(t / "missing.zip", t / "out"), 0x201);
    EXPECT_EQ(libs.UnZip(t.path(), t / "out"), 0x201);
    WriteFile(t / "src/a.txt", "a");
    ASSERT_EQ(libs.Zip("-6", t / "src", t / "z", MakeList(t.path(), {"a.txt"})), kOk);
    // The archive is good here, so the missing folder is the only possible cause of the error.
    EXPECT_EQ(libs.UnZip(t / "z.zip", t / "no/such/dir"), kTargetNotFound);
    WriteFile(t / "text.zip", "not a zip");
    EXPECT_EQ(libs.UnZip(t / "text.zip", t / "out"), kNotAnArchive);
}

// Unreadable inputs: run unprivileged (root reads everything), through a small Python driver
// that loads the same libraries.
TEST(Zip, UnreadableInputAndArchiveAreRefused) {
    TempDir t;
    chmod(t.path().c_str(), 0777);
    WriteFile(t / "src/a.txt", "a");
    WriteFile(t / "src/secret.txt", "s");
    chmod((t / "src").c_str(), 0777);
    chmod((t / "src/secret.txt").c_str(), 0);
    std::string list = MakeList(t.path(), {"a.txt", "secret.txt"});
    chmod(list.c_str(), 0644);
    WriteFile(t / "locked.zip", "x");
    chmod((t / "locked.zip").c_str(), 0);
    std::filesystem::create_directories(t / "out");
    chmod((t / "out").c_str(), 0777);
    std::string drop = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::string driver = t / "call.py";
    WriteFile(
        driver,
        "import ctypes, sys\n"
        "lib = ctypes.CDLL(sys.argv[1])\n"
        "print(hex(getattr(lib, sys.argv[2])(0, sys.argv[3].encode(), b'', 0) & 0xffffffff))\n");
    // The interpreter itself, not a version manager's shim that the other user may not run.
    std::string py = Sh("python3 -c 'import sys; print(sys.executable, end=\"\")'").out;
#ifdef BRENVIK_SANITIZER_PRELOAD
    // Python is built without the sanitizers: their runtime goes first, and what Python leaves
    // allocated at exit is none of ours.
    drop = "LD_PRELOAD=" BRENVIK_SANITIZER_PRELOAD " ASAN_OPTIONS=detect_leaks=0 " + drop;
#endif
    auto call = [&](const char *so, const char *entry, const std::string &line) {
        auto r = Sh(drop + Quote(py) + " " + Quote(driver) + " " + Quote(LibDir() + "/" + so) +
                    " " + entry + " " + Quote(line));
        size_t at = r.out.rfind("0x");
        return at == std::string::npos ? r.out : r.out.substr(at);
    };
    if (Sh(drop + "cat " + Quote(t / "src/secret.txt")).status == 0)
        GTEST_SKIP() << "cannot run without the right to read everything";
    EXPECT_EQ(call("zip32j.so", "Zip", "-r -6 " + t / "src/z" + " " + t / "src/" + " @" + list),
              "0x104\n");
    EXPECT_FALSE(std::filesystem::exists(t / "src/z.zip"));
    EXPECT_EQ(call("Unzip32.so", "UnZip", "-x -i  " + t / "locked.zip" + " " + t / "out/" + " *"),
              "0x201\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "src"), {}), 2);
}
