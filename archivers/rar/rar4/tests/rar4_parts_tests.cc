// Parts of the RAR 1.5-4.x reader on their own: names, times, and crafted heads
// that claim more than the file holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "rar4_names.h"
#include "rar4_test_support.h"

using namespace rar4test;
namespace fs = std::filesystem;

TEST(Rar4Parts, Names) {
    // Without the Unicode flag: UTF-8 when valid, else CP932; the separator becomes '/'.
    EXPECT_EQ(rar4::DecodeFileName("dir\\a.txt", false).name, "dir/a.txt");
    // The second byte of this CP932 character equals a backslash, so separators must be replaced
    // after decoding; doing it on the raw bytes would break the character.
    EXPECT_EQ(rar4::DecodeFileName("\x95\x5c.txt", false).name, "表.txt"); // 0x5C inside
    EXPECT_EQ(rar4::DecodeFileName("\xc3\xa9t\xc3\xa9", false).name, "été");
    // 0x81 cannot start a UTF-8 sequence and 0x7F is no valid second byte in CP932, so neither
    // reading works.
    EXPECT_FALSE(rar4::DecodeFileName("\x81\x7f\xff", false).decoded);
    // The compact form: high byte 0x30, then opcodes 1 (low byte + high) and 3 (copy from the
    // OEM name): "テ" + "st".
    const std::string compact("\x30\x70\xc6\x00", 4);
    // The opcodes sit in 0x70, two bits each from the top: 01 joins 0xC6 to the high byte as
    // U+30C6, then 11 with length byte 0 copies two characters from position 1 of the OEM name.
    EXPECT_EQ(rar4::DecodeCompactUnicode("?st", compact).value_or("-"), "テst");
    EXPECT_EQ(rar4::DecodeFileName(std::string("?st\0", 4) + compact, true).name, "テst");
    // Damaged compact forms fall back to the OEM name.
    EXPECT_FALSE(rar4::DecodeCompactUnicode("ab", std::string("\x00\x80", 2)).has_value());
    // 0xFF asks for a copy from the OEM name, but no length byte follows it.
    EXPECT_EQ(rar4::DecodeFileName(std::string("ab\0\x00\xff", 5), true).name, "ab");
}

TEST(Rar4Parts, ExtendedTimesKeepTheirPrecision) {
    // Every precision variant of the same time: 2011-05-10 21:28:47.8993451 (local time).
    for (const char *f : {"ctime0.rar", "ctime1.rar", "ctime2.rar", "ctime3.rar", "ctime4.rar"}) {
        SCOPED_TRACE(f);
        const Listing l = ReadAll(Fixture(f));
        ASSERT_EQ(l.members.size(), 1u);
        const kit::MemberTime &t = l.members[0].mtime;
        ASSERT_TRUE(t.set);
        // Seven decimals are steps of 100 ns, so .8993451 s is 899345100 ns.
        EXPECT_EQ(t.nsec, 899345100);
        const time_t sec = time_t(t.sec);
        std::tm tm{};
        // Comparing in local time lets the test pass in whatever time zone it runs; tm_year counts
        // from 1900, so 111 is 2011.
        localtime_r(&sec, &tm);
        EXPECT_EQ(tm.tm_year, 111);
        EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 21 * 3600 + 28 * 60 + 47);
    }
}

namespace {

// The defaults describe a regular Unix file with mode 0644 whose data is stored unpacked, so a
// test sets only the fields it is about.
struct Head {
    uint16_t flags = 0x8000;
    uint64_t packSize = 0;
    uint64_t unpSize = 0;
    uint8_t host = 3;
    uint32_t crc = 0;
    uint8_t method = 0x30;
    uint32_t attr = 0100644;
    std::string name = "a.txt";
};

std::string FileHead(const Head &f) {
    // Room for the head CRC, which SealHead fills in last, once the bytes it covers are final.
    std::string h(2, '\0');
    h += char(rar4::kFileBlock);
    const bool large = f.flags & rar4::kFileLarge;
    Le16(h, f.flags);
    // The fixed fields take 32 bytes, CRC included, and the two high halves add 8: with the name
    // a.txt the head is 37 bytes, or 45 when large.
    Le16(h, uint32_t(32 + (large ? 8 : 0) + f.name.size()));
    Le32(h, uint32_t(f.packSize));
    Le32(h, uint32_t(f.unpSize));
    h += char(f.host);
    Le32(h, f.crc);
    Le32(h, 0x5A8E6C00);
    h += char(29);
    h += char(f.method);
    Le16(h, uint32_t(f.name.size()));
    Le32(h, f.attr);
    if (large) {
        Le32(h, uint32_t(f.packSize >> 32));
        Le32(h, uint32_t(f.unpSize >> 32));
    }
    h += f.name;
    SealHead(h, 0);
    return h;
}

// Tests append their own blocks to this, and the reader would stop at an end block before reaching
// them.
std::string Start() {
    std::string a = Archive({}, false);
    return a.substr(0, a.size() - 7); // without the end block
}

std::string Write(const std::string &name, const std::string &data) {
    std::string path =
        (fs::temp_directory_path() / ("rar4p." + std::to_string(getpid()) + "." + name)).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

} // namespace

TEST(Rar4Parts, SizesBeyondTheFileAreDamageNotAllocation) {
    struct Crafted {
        const char *what;
        Head head;
        std::string data;
        bool nextThrows; // else the member's read (or its problem) says so
    };
    Head huge;
    // Sizes over 32 bits need the high halves. ReadBlock compares the packed size with what is
    // left of the file, so Next throws before a member is handed out.
    huge.flags |= rar4::kFileLarge;
    huge.packSize = uint64_t(1) << 40;
    huge.unpSize = uint64_t(1) << 40;
    // The head is consistent with the file here, so the member is listed. Reading yields the five
    // stored bytes, then finds no packed data left and reports damage.
    Head bigUnpacked;
    bigUnpacked.flags |= rar4::kFileLarge;
    bigUnpacked.packSize = 5;
    bigUnpacked.unpSize = uint64_t(1) << 50;
    Head link;
    link.attr = 0120777;
    link.packSize = 4;
    // Far above kMaxLinkTarget, so StartMember reports a problem before it allocates the target
    // string. The value still fits 32 bits, so the large flag is not needed.
    link.unpSize = uint64_t(1) << 31;
    for (const Crafted &c : std::vector<Crafted>{{"packed size 1 TiB", huge, "hello", true},
                                                 {"unpacked 1 PiB", bigUnpacked, "hello", false},
                                                 {"link of 2 GiB", link, "abcd", false}}) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("big.rar", Start() + FileHead(c.head) + c.data);
        const Listing l = ReadAll(path);
        fs::remove(path);
        if (c.nextThrows) {
            EXPECT_EQ(l.error, kit::kCorruptArchive);
            EXPECT_TRUE(l.members.empty());
            continue;
        }
        ASSERT_EQ(l.members.size(), 1u);
        const Got &g = l.members[0];
        // The link fails while the member is being started and shows up as its problem; the
        // oversized file fails only during reading.
        EXPECT_TRUE(g.problem == kit::kCorruptArchive || g.readError == kit::kCorruptArchive)
            << g.problem << " " << g.readError;
    }
}

TEST(Rar4Parts, ServiceHeadersSkippedEmptyPackedMemberNoEndBlock) {
    // A service header (an archive comment, CMT) before the member and no end block.
    Head cmt;
    cmt.name = "CMT";
    cmt.packSize = cmt.unpSize = 7;
    std::string sub = FileHead(cmt);
    // A service header has the layout of a file header, so changing the type byte at offset 2 is
    // enough, but the head CRC must then be computed again.
    sub[2] = char(rar4::kNewSubBlock);
    SealHead(sub, 0);
    Head file;
    file.packSize = file.unpSize = 5;
    file.crc = Crc32("hello");
    // "comment" is exactly the 7 bytes the service header claims; the reader skips by that size,
    // so another length would make it look for the next head in the wrong place.
    const std::string path = Write("sub.rar", Start() + sub + "comment" + FileHead(file) + "hello");
    const Listing l = ReadAll(path);
    fs::remove(path);
    EXPECT_EQ(l.error, 0) << l.errorText;
    ASSERT_EQ(l.members.size(), 1u);
    EXPECT_EQ(l.members[0].name, "a.txt");
    EXPECT_EQ(l.members[0].crc, Crc32("hello"));
    // The file type bits are masked off: 0100644 & 07777 is 0644.
    EXPECT_EQ(l.members[0].mode.value_or(0), 0644u);
}
