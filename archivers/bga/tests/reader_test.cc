// The record reader on its own, linked without libarchive or the rest of the
// kit (as a self-extracting stub links it): what each member looks like, and
// the member reader's promises after damage.
#include "bga_reader.h"
#include "bga_test_util.h"
#include "kit_entry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace brenvik::bga::testing {
namespace {

// Closes its descriptor at the end of the scope. In the tests it is declared before the BgaReader
// that uses the descriptor, so the reader is destroyed first.
struct OpenFile {
    int fd;
    explicit OpenFile(const std::string &path) : fd(open(path.c_str(), O_RDONLY)) {}
    ~OpenFile() { close(fd); }
};

// Collects what is left of the current member until Read returns 0. An error thrown by Read passes
// through to the caller and the bytes gathered so far are lost. A text of 50000 bytes takes at
// least 65 filled reads here, so the reader must resume correctly between calls.
std::string ReadMember(BgaReader &r) {
    std::string out;
    char buf[777]; // odd on purpose: reads end anywhere in the decoder's output
    for (size_t n; (n = r.Read(buf, sizeof buf)) > 0;)
        out.append(buf, n);
    return out;
}

TEST(Reader, DescribesMembersAsTheKitTakesThem) {
    TempDir w;
    const std::string text = MakeText(50000, 1);
    // "ソ" is 83 5C in code page 932: its second byte is a backslash.
    RawRecord file = DeflateRecord("\x83\x5C\\", "a.txt", text);
    file.attributes = 0x21;
    file.date = static_cast<uint16_t>((45 << 9) | (6 << 5) | 15); // 2025-06-15
    // DOS time counts seconds in twos, so this is 12:30:10.
    file.time = static_cast<uint16_t>((12 << 11) | (30 << 5) | 5);
    RawRecord folder = DeflateRecord("empty\\", "", "");
    folder.compressed = 0;
    // 0x10 is the DOS directory bit; the record also carries no data and its name ends in a
    // backslash.
    folder.attributes = 0x10;
    WriteFile(w / "a.gza", EncodeRecord(file) + EncodeRecord(folder));

    OpenFile f(w / "a.gza");
    BgaReader r(f.fd, "a.gza");
    kit::Member m;
    ASSERT_TRUE(r.Next(m));
    // The stored bytes are 83 5C 5C. Only the last one separates folders; replacing backslashes
    // before decoding would cut the character in two.
    EXPECT_EQ(m.name, "ソ/a.txt");
    EXPECT_TRUE(m.nameDecoded);
    EXPECT_EQ(m.type, kit::MemberType::kFile);
    EXPECT_EQ(m.size, text.size());
    // 0x21 includes the DOS read-only bit 0x01, hence a mode without write permission.
    EXPECT_EQ(m.mode, 0444u);
    EXPECT_TRUE(m.mtime.set);
    // Taken from FromDosTime instead of a literal, so the test pins which fields feed mtime, not
    // the conversion.
    int64_t expected = 0;
    ASSERT_TRUE(FromDosTime(file.date, file.time, &expected));
    EXPECT_EQ(m.mtime.sec, expected);
    EXPECT_EQ(ReadMember(r), text);
    ASSERT_TRUE(r.Next(m));
    EXPECT_EQ(m.name, "empty");
    EXPECT_EQ(m.type, kit::MemberType::kFolder);
    EXPECT_FALSE(r.Next(m));
}

TEST(Reader, AfterDamagedDataTheNextMemberStillReads) {
    TempDir w;
    const std::string text = MakeText(30000, 2);
    RawRecord bad = DeflateRecord("", "bad.txt", text);
    // The stream now decodes to one byte more than the record declares, which shows only while the
    // data is being read: Next still succeeds for this member.
    bad.originalSize -= 1;
    RawRecord skipped = Bzip2Record("", "skipped.txt", text);
    RawRecord good = Bzip2Record("", "good.txt", text);
    WriteFile(w / "a.bza", EncodeRecord(bad) + EncodeRecord(skipped) + EncodeRecord(good));

    OpenFile f(w / "a.bza");
    BgaReader r(f.fd, "a.bza");
    kit::Member m;
    ASSERT_TRUE(r.Next(m));
    try {
        ReadMember(r);
        ADD_FAILURE() << "a stream longer than its declared size was read";
    } catch (const kit::KitError &e) {
        EXPECT_EQ(e.code(), kit::kCorruptArchive);
    }
    ASSERT_TRUE(r.Next(m)); // left unread: skipped without decoding
    ASSERT_TRUE(r.Next(m));
    // Getting this name shows that both the failed member and the unread one were passed over to
    // the right offset.
    EXPECT_EQ(m.name, "good.txt");
    EXPECT_EQ(ReadMember(r), text);
    EXPECT_FALSE(r.Next(m));
}

TEST(Reader, AFileThatIsNoArchiveIsToldFromADamagedOne) {
    TempDir w;
    RawRecord r = DeflateRecord("", "a.txt", "text");
    r.setChecksum = true;
    r.checksum = 3;
    WriteFile(w / "damaged.gza", EncodeRecord(r));
    WriteFile(w / "text.gza", "just some text, long enough for a header\n");
    // Both errors must come from Next itself, before any data is asked for. The name in each
    // message tells which of the two cases failed.
    for (const auto &[name, code] :
         {std::pair<std::string, int32_t>{"damaged.gza", kit::kCorruptArchive},
          {"text.gza", kit::kNotAnArchive}}) {
        OpenFile f(w / name);
        BgaReader reader(f.fd, name);
        kit::Member m;
        try {
            reader.Next(m);
            ADD_FAILURE() << name;
        } catch (const kit::KitError &e) {
            EXPECT_EQ(e.code(), code) << name;
        }
    }
}

} // namespace
} // namespace brenvik::bga::testing
