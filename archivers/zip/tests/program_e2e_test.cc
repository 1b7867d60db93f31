// The real brenvik program with our ZIP, tar and RAR libraries in its library folder, in the
// console form: documents built on ZIP, RAR fixtures, a library's failure and the formats only
// libarchive reads. (Drop and drop back for ZIP and tar: kit/tests/program_round_trip_test.)
#include <gtest/gtest.h>

#include "archiver_test_kit.h"

using namespace archtest;

namespace {

// The program with our ZIP, tar, RAR and LZH libraries, a blank in its temporary folder's name.
struct Install : ProgramInstall {
    Install()
        : ProgramInstall({"Unzip32.so", "zip32j.so", "ZIP32.so", "tar32.so", "unrar32.so",
                          "Unrar.so", "Unlha32.so"},
                         "tmp dir", "e2e") {}
};

// The folder holds what is easily lost: a hidden file two levels down and a name outside ASCII.
// The first test compares these texts after extraction, so change both together.
void MakeItems(const std::string &w) {
    WriteFile(w + "/a.txt", "first item\n");
    WriteFile(w + "/my docs/sub/.hidden", "hidden\n");
    WriteFile(w + "/my docs/日本語.txt", "japanese\n");
}

} // namespace

// A document built on ZIP is a file to pack, not an archive to open; named .zip it is an
// archive again.
TEST(Program, DroppedDocumentIsPackedAndANamedZipIsExtracted) {
    Install in;
    TempDir w;
    // Both files have a document's members. The second is laid out like an EPUB, so its .zip name
    // alone makes it an archive.
    const char *script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('[Content_Types].xml', '<Types/>')
    z.writestr('word/document.xml', '<w:document/>')
with zipfile.ZipFile(sys.argv[2], 'w') as z:
    z.writestr('mimetype', 'application/epub+zip', compress_type=zipfile.ZIP_STORED)
    z.writestr('OEBPS/content.opf', '<package/>')
)";
    ASSERT_EQ(Python(w.path(), script, Quote(w / "report.docx") + " " + Quote(w / "a.zip")).status,
              0);
    const std::string docx = ReadFile(w / "report.docx");
    auto r = in.Drop({w / "report.docx"}, "zip\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(w / "report.docx"), docx);
    EXPECT_FALSE(Exists(w / "word")) << "the document was opened up";
    TempDir x;
    // The document's ending is replaced, not extended: report.docx gives report.zip.
    ASSERT_EQ(Sh("unzip -q " + Quote(w / "report.zip") + " -d " + Quote(x.path())).status, 0);
    EXPECT_EQ(ReadFile(x / "report.docx"), docx);

    r = in.Drop({w / "a.zip"}, "");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(w / "mimetype"), "application/epub+zip");
    EXPECT_EQ(ReadFile(w / "OEBPS/content.opf"), "<package/>");
}

TEST(Program, DroppedRarFixturesAreExtracted) {
    Install in;
    TempDir back;
    for (const char *name : {"test_read_format_rar.rar", "test_read_format_rar5_stored.rar"})
        std::filesystem::copy_file(std::string(RAR_FIXTURES) + "/" + name, back / name);
    auto r =
        in.Drop({back / "test_read_format_rar.rar", back / "test_read_format_rar5_stored.rar"}, "");
    ASSERT_EQ(r.status, 0) << r.out;
    // Compared with its CR LF, so a conversion of line endings would fail here.
    EXPECT_EQ(ReadFile(back / "testdir/test.txt"), "test text document\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(back / "testlink"));
    EXPECT_FALSE(ReadFile(back / "helloworld.txt").empty());
}

TEST(Program, LibraryFailureShowsItsCode) {
    Install in;
    TempDir w;
    WriteFile(w / "a.txt", "a");
    // This is the very name a TAR drop of a.txt writes to, so the library meets an existing file
    // that is no tar.
    WriteFile(w / "a.tar", "the user's own file");
    auto r = in.Drop({w / "a.txt"}, "TAR\n");
    EXPECT_EQ(r.status, 1) << r.out;
    // Status 1 says only that the run failed; the printed code tells which failure it was.
    EXPECT_NE(r.out.find("Error Code:0x401"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(w / "a.tar"), "the user's own file");
}

// Formats no library is named after, read by tar32 through libarchive: dropped, each is
// extracted beside itself, never packed. Standard input is empty, so a picker would cancel.
TEST(Program, Dropped7zIsoCpioAndZstdArchivesAreExtracted) {
    Install in;
    TempDir src;
    MakeItems(src.path());
    const std::string in_src = "cd " + Quote(src.path()) + " && ";
    struct Case {
        const char *archive, *make;
    } cases[] = {
        {"a.7z", "7zz a -bd ../a.7z . >/dev/null"},
        {"a.iso", "xorriso -as mkisofs -quiet -J -R -o ../a.iso . 2>/dev/null"},
        {"a.cpio", "find . -mindepth 1 | cpio --quiet -o -H newc > ../a.cpio"},
        {"a.tar.zst", "tar -cf - . | zstd -q -o ../a.tar.zst"},
        {"a.tar.Z", "tar -cf - . | compress -c -f > ../a.tar.Z"},
    };
    for (const Case &c : cases) {
        TempDir w;
        ASSERT_EQ(
            Sh(in_src + c.make + " && mv ../" + c.archive + " " + Quote(w / c.archive)).status, 0)
            << c.archive;
        auto r = in.Drop({w / c.archive}, "");
        ASSERT_EQ(r.status, 0) << c.archive << r.out;
        EXPECT_EQ(ReadFile(w / "my docs/日本語.txt"), "japanese\n") << c.archive;
        EXPECT_EQ(ReadFile(w / "a.txt"), "first item\n") << c.archive;
        EXPECT_FALSE(Exists(w / "a.zip")) << c.archive << ": packed instead of extracted";
    }
}

// Names in a legacy encoding, dropped as other tools made them: a ZIP without the UTF-8 flag in
// code page 932 (folders split at the backslashes of the decoded names; "ﾃｽ" is valid UTF-8 too,
// but the archive's other names are 932), an LZH with level-1 headers from MS-DOS and a
// .tar.gz of files named in EUC-JP.
TEST(Program, DroppedArchivesWithLegacyNamesComeOutUnderTheirOwnNames) {
    Install in;
    TempDir w;
    const char *script =
        "import sys\nsys.dont_write_bytecode = True\nsys.path.insert(0, '" LZH_TEST_TOOLS "')\n"
        R"(
import os, struct, zipfile
from old_lzh import crc16
class Raw(zipfile.ZipInfo):
    def __init__(self, raw):
        super().__init__(raw.decode('latin-1'))
        self.raw, self.create_system = raw, 0
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits & ~0x800
with zipfile.ZipFile(os.path.join(sys.argv[1], 'sjis.zip'), 'w') as z:
    for name in ('S\\日本語\\ファイル.txt', 'ﾃｽ.txt'):
        z.writestr(Raw(name.encode('cp932')), name)
lzh = b''
for name in ('S\\日本語\\ファイル.txt', 'ﾃｽ.txt'):  # level 1, -lh0-, OS 'M', no extension
    raw, data = name.encode('cp932'), name.encode()
    h = b'-lh0-' + struct.pack('<IIIBBB', len(data), len(data), 0x5A210000, 0x20, 1, len(raw))
    h += raw + struct.pack('<H', crc16(data)) + b'M' + struct.pack('<H', 0)
    lzh += bytes([len(h), sum(h) & 0xFF]) + h + data
open(os.path.join(sys.argv[1], 'dos.lzh'), 'wb').write(lzh + b'\0')
os.makedirs(os.path.join(sys.argv[1], 'src'))
for name in ('日本語.txt', 'あいう.txt'):
    open(os.path.join(sys.argv[1], 'src', name).encode('euc_jp'), 'wb').write(name.encode())
)";
    ASSERT_EQ(Python(w.path(), script, Quote(w.path())).status, 0);
    ASSERT_EQ(Sh("cd " + Quote(w / "src") + " && tar -czf ../euc.tar.gz *").status, 0);
    TempDir zipBack, tarBack;
    std::filesystem::rename(w / "sjis.zip", zipBack / "sjis.zip");
    std::filesystem::rename(w / "euc.tar.gz", tarBack / "euc.tar.gz");
    auto r = in.Drop({zipBack / "sjis.zip"}, "");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(zipBack / "S/日本語/ファイル.txt"), "S\\日本語\\ファイル.txt");
    EXPECT_EQ(ReadFile(zipBack / "ﾃｽ.txt"), "ﾃｽ.txt");
    TempDir lzhBack;
    std::filesystem::rename(w / "dos.lzh", lzhBack / "dos.lzh");
    r = in.Drop({lzhBack / "dos.lzh"}, "");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(lzhBack / "S/日本語/ファイル.txt"), "S\\日本語\\ファイル.txt");
    EXPECT_EQ(ReadFile(lzhBack / "ﾃｽ.txt"), "ﾃｽ.txt");
    r = in.Drop({tarBack / "euc.tar.gz"}, "");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(tarBack / "日本語.txt"), "日本語.txt");
    EXPECT_EQ(ReadFile(tarBack / "あいう.txt"), "あいう.txt");
}
