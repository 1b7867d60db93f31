// Damaged and hostile archives, made at test time from one that arj wrote: each gives its code,
// leaves no partial file and writes nothing outside the target folder.
#include <functional>

#include "arj_test_util.h"

namespace arjtest {
namespace {

namespace fs = std::filesystem;
using archtest::Library;
using archtest::Q;

// Offsets inside a basic header (after id and size).
constexpr size_t kMethod = 5, kCompressed = 12, kOriginal = 16, kCrc = 20;

// The initializer list keeps both bytes even when one is zero: a size of 58 gives 3A 00, not a
// string cut short at the zero.
std::string Le16Bytes(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

// Replaces the name of the header at `at`, keeping the rest of it.
void SetName(std::string &a, size_t at, const std::string &name) {
    const size_t size = Le16(a, at + 2);
    std::string basic = a.substr(at + 4, size);
    // The first byte gives the length of the fixed part, the name follows it, and the bytes from
    // the name's closing zero on are kept. A name of another length moves what follows, so offsets
    // of later headers no longer hold.
    const size_t fixed = static_cast<uint8_t>(basic[0]);
    basic = basic.substr(0, fixed) + name + basic.substr(basic.find('\0', fixed));
    // "CRC!" only holds four bytes open. FixHeaderCrc finds them through the new size, so the size
    // has to be written first.
    a = a.substr(0, at + 2) + Le16Bytes(static_cast<uint32_t>(basic.size())) + basic + "CRC!" +
        a.substr(at + 4 + size + 4);
    FixHeaderCrc(a, at);
}

// Replaces the compressed data of the member at `at` (no extended headers).
void SetData(std::string &a, size_t at, const std::string &data) {
    // After the basic header come four bytes of CRC and the two-byte extended header size, then
    // the data.
    const size_t start = at + 4 + Le16(a, at + 2) + 4 + 2;
    // Read before the field is overwritten, since the old length tells where the next header
    // begins. The original size and the data CRC keep their old values.
    const size_t old = Le16(a, at + 4 + kCompressed) | Le16(a, at + 4 + kCompressed + 2) << 16;
    a = a.substr(0, start) + data + a.substr(start + old);
    PutLe32(a, at + 4 + kCompressed, static_cast<uint32_t>(data.size()));
    FixHeaderCrc(a, at);
}

// `field` counts from the basic header, so four bytes for id and size are added: kOriginal, 16, is
// read from at + 20 to at + 23.
uint32_t Field32(const std::string &a, size_t at, size_t field) {
    return Le16(a, at + 4 + field) | Le16(a, at + 4 + field + 2) << 16;
}

void SetField32(std::string &a, size_t at, size_t field, uint32_t v) {
    PutLe32(a, at + 4 + field, v);
    FixHeaderCrc(a, at);
}

// MSB-first bits, as the block coder reads them.
class Bits {
public:
    // Takes the low `n` bits of `value`, highest first: Put(2, 5) adds 00010. Bits left over stay
    // in acc_ for the next call, so fields may cross byte borders.
    Bits &Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
            if (++count_ == 8) {
                out_ += static_cast<char>(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
        return *this;
    }
    std::string Done() {
        // Zero bits fill up a begun byte. The 27 bits of the incomplete table case become 00 01 11
        // 40, and with the eight zero bytes the data is 12 bytes long.
        while (count_ != 0)
            Put(0, 1);
        return out_ + std::string(8, '\0');
    }

private:
    std::string out_;
    uint8_t acc_ = 0;
    int count_ = 0;
};

struct Case {
    const char *what;
    // Gets a copy of the intact archive and the offsets taken before the edit: h[0] is the main
    // header, h[1] victim.txt, h[2] after.txt and h[3] the end marker.
    std::function<void(std::string &, const std::vector<size_t> &)> edit;
    int32_t code;
    bool victimWritten; // victim.txt extracted whole
    bool afterWritten;  // the member after it extracted
};

TEST(Unarj32j, HostileArchivesGiveTheirCodeAndTouchNothingOutside) {
    TempDir src("unarj hostile");
    const std::string victim = MakeText(20000, 71);
    WriteFile(src / "victim.txt", victim);
    WriteFile(src / "after.txt", "after");
    Arj(src.path(), "a -m1 base.arj victim.txt after.txt");
    const std::string base = ReadFile(src / "base.arj");
    // The edits index up to h[3], so the test stops here unless there are a main header, two
    // members and an end marker.
    ASSERT_EQ(HeaderOffsets(base).size(), 4u);
    // The two code table cases leave the method byte alone and count on method 1 being there
    // already.
    ASSERT_EQ(static_cast<uint8_t>(base[HeaderOffsets(base)[1] + 4 + kMethod]), 1);

    const std::string outside = src / "outside.txt";
    // afterWritten depends on whether the walk can still find the next header. A lie about the
    // content, such as the original size, costs victim.txt alone; a broken header or a wrong
    // compressed size loses the place, and after.txt with it.
    const Case cases[] = {
        {"file header CRC", [](std::string &a, auto &h) { a[h[1] + 4 + 8] ^= 1; },
         kit::kCorruptArchive, false, false},
        {"data CRC", [](std::string &a, auto &h) { SetField32(a, h[1], kCrc, 0x12345678); },
         kit::kCorruptArchive, false, true},
        {"original size larger",
         [](std::string &a, auto &h) {
             // The header now claims 21000 bytes while the data still yields 20000. SetField32
             // renews the header CRC, so the size itself has to give the lie away.
             SetField32(a, h[1], kOriginal, Field32(a, h[1], kOriginal) + 1000);
         },
         kit::kCorruptArchive, false, true},
        {"original size smaller",
         [](std::string &a, auto &h) {
             SetField32(a, h[1], kOriginal, Field32(a, h[1], kOriginal) - 1000);
         },
         kit::kCorruptArchive, false, true},
        {"original size of 4 GiB",
         [](std::string &a, auto &h) { SetField32(a, h[1], kOriginal, 0xFFFFFFFF); },
         kit::kCorruptArchive, false, true},
        {"compressed size past the end",
         [](std::string &a, auto &h) { SetField32(a, h[1], kCompressed, 0x7FFFFFFF); },
         kit::kCorruptArchive, false, false},
        {"compressed size smaller",
         [](std::string &a, auto &h) {
             // The next header is now sought 100 bytes too early, inside victim.txt's own
             // compressed data.
             SetField32(a, h[1], kCompressed, Field32(a, h[1], kCompressed) - 100);
         },
         kit::kCorruptArchive, false, false},
        {"name with ..", [](std::string &a, auto &h) { SetName(a, h[1], "../outside.txt"); },
         kit::kMemberRefused, false, true},
        {"absolute name", [&](std::string &a, auto &h) { SetName(a, h[1], outside); },
         kit::kMemberRefused, false, true},
        {"huge header size", [](std::string &a, auto &h) { PutLe16(a, h[1] + 2, 0xFFFF); },
         kit::kCorruptArchive, false, false},
        {"header size just above the limit",
         [](std::string &a, auto &h) { PutLe16(a, h[1] + 2, 2601); }, kit::kCorruptArchive, false,
         false},
        {"fixed part longer than the header",
         [](std::string &a, auto &h) {
             a[h[1] + 4] = static_cast<char>(200);
             FixHeaderCrc(a, h[1]);
         },
         kit::kCorruptArchive, false, false},
        {"truncated inside the data", [](std::string &a, auto &h) { a.resize(h[1] + 500); },
         kit::kCorruptArchive, false, false},
        {"truncated inside a header", [](std::string &a, auto &h) { a.resize(h[2] + 20); },
         kit::kCorruptArchive, true, false},
        {"no end marker", [](std::string &a, auto &h) { a.resize(h[3]); }, kit::kCorruptArchive,
         true, true},
        {"unknown method",
         [](std::string &a, auto &h) {
             // The compressed size stays true, so the reader can step over this member and go on
             // to after.txt.
             a[h[1] + 4 + kMethod] = 7;
             FixHeaderCrc(a, h[1]);
         },
         kit::kUnsupportedFormat, false, true},
        {"over-subscribed code table",
         [](std::string &a, auto &h) {
             // One block; 3 code-length codes, each 1 bit long; no zeros after the third.
             SetData(a, h[1],
                     Bits().Put(1, 16).Put(3, 5).Put(1, 3).Put(1, 3).Put(1, 3).Put(0, 2).Done());
         },
         kit::kCorruptArchive, false, true},
        {"incomplete code table",
         [](std::string &a, auto &h) {
             // Code-length codes of 1 and 2 bits: a quarter of the code space unused.
             SetData(a, h[1], Bits().Put(1, 16).Put(2, 5).Put(1, 3).Put(2, 3).Done());
         },
         kit::kCorruptArchive, false, true},
        {"match before the start",
         [](std::string &a, auto &h) {
             // Method 4: a match (length 3) at distance 1 before any byte was written.
             a[h[1] + 4 + kMethod] = 4;
             // SetData also renews the header CRC, which covers the method byte set just above.
             SetData(a, h[1], Bits().Put(0b10, 2).Put(0, 1).Put(0, 1).Put(0, 9).Done());
         },
         kit::kCorruptArchive, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The blank in the folder name makes Q put both paths in double quotes.
        TempDir t("unarj hostile case");
        std::string a = base;
        c.edit(a, HeaderOffsets(base));
        WriteFile(t / "h.arj", a);
        fs::create_directories(t / "parent/target");
        WriteFile(t / "parent/sentinel", "keep");
        // Taken once the archive and the sentinel exist. A member written to "../outside.txt"
        // would land in `parent` and show up as a difference.
        const auto before = archtest::Snapshot(t.path());
        const int32_t code = Library("Unarj32j.so")
                                 .Call("Unarj", "x -a+ -hp+ -!@ " + Q(t / "h.arj") + " " +
                                                    Q(t / "parent/target/") + " *");
        EXPECT_EQ(code, c.code);
        auto after = archtest::Snapshot(t.path());
        // rfind from position 0 tests for a prefix. What lies inside the target is dropped here
        // and checked by name below.
        for (auto it = after.begin(); it != after.end();)
            it = it->first.rfind(t / "parent/target/", 0) == 0 ? after.erase(it) : std::next(it);
        auto expected = before;
        // The target folder itself leaves both maps, because its recorded size can change when
        // files are put into it.
        expected.erase(t / "parent/target");
        after.erase(t / "parent/target");
        EXPECT_EQ(after, expected);
        // The absolute name points into `src`, which the snapshots of `t` do not cover.
        EXPECT_FALSE(fs::exists(outside));
        EXPECT_EQ(fs::exists(t / "parent/target/victim.txt"), c.victimWritten);
        if (c.victimWritten) {
            EXPECT_TRUE(ReadFile(t / "parent/target/victim.txt") == victim);
        }
        EXPECT_EQ(fs::exists(t / "parent/target/after.txt"), c.afterWritten);
        // Nothing half-written: only whole members in the target.
        for (auto &e : fs::directory_iterator(t / "parent/target")) {
            const std::string leaf = e.path().filename().string();
            EXPECT_TRUE(leaf == "victim.txt" || leaf == "after.txt") << leaf;
        }
    }
}

} // namespace
} // namespace arjtest

namespace arjtest {
namespace {

// Archives from DOS and Windows: '\' between folders, DOS attributes, a local DOS date-time.
TEST(Unarj32j, DosHostNamesAndTimesAreTranslated) {
    TempDir t("unarj dos");
    WriteFile(t / "dir/file.txt", MakeText(4000, 91));
    Arj(t.path(), "a -m1 d.arj dir/file.txt");
    std::string a = ReadFile(t / "d.arj");
    const size_t h = HeaderOffsets(a)[1];
    // This and the next three edits leave the header CRC stale until SetName renews it, so SetName
    // comes last. It also needs the fixed length set before it, to know where the name goes.
    a[h + 4 + 3] = 0; // host OS: MS-DOS
    // DOS counts years from 1980 and seconds in steps of two: 21, 2, 3, 4, 5, 3 stand for
    // 2001-02-03 04:05:06.
    PutLe32(a, h + 4 + 8, (21u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u);
    PutLe16(a, h + 4 + 26, 0x20); // archive attribute
    a[h + 4] = 30;                // the original fixed part, no extras
    SetName(a, h, "dir\\file.txt");
    WriteFile(t / "dos.arj", a);
    fs::create_directories(t / "out");
    ASSERT_EQ(Library("Unarj32j.so")
                  .Call("Unarj", "x -a+ -hp+ -!@ " + Q(t / "dos.arj") + " " + Q(t / "out/") + " *"),
              0);
    EXPECT_EQ(ReadFile(t / "out/dir/file.txt"), ReadFile(t / "dir/file.txt"));
    // The same moment for mktime, which counts years from 1900 and months from 0. With tm_isdst at
    // -1 it works out summer time itself, so the test holds in the runner's own time zone.
    struct tm tm = {};
    tm.tm_year = 101;
    tm.tm_mon = 1;
    tm.tm_mday = 3;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    tm.tm_isdst = -1;
    struct stat st;
    ASSERT_EQ(stat((t / "out/dir/file.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, mktime(&tm));
}

} // namespace
} // namespace arjtest
