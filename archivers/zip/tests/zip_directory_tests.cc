// The directory reader on crafted archives: where the ZIP64 end record is looked for (its
// stated offset, right before its locator behind bytes in front of the archive, never a record
// that does not end at the locator), and the records it refuses.
#include "zip_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "archiver_test_kit.h"
#include "kit_le.h"

namespace {

using brenvik::zip::Directory;
using brenvik::zip::DirectoryError;
using Kind = DirectoryError::Kind;
using kit::Add16;
using kit::Add32;
using kit::Add64;
using kit::PutLe;

// The parts of a crafted archive, changed by each case before they are joined.
struct Crafted {
    std::string front;     // bytes in front; the offsets do not count them
    std::string members;   // local headers and data
    std::string cd;        // central directory
    std::string zip64;     // ZIP64 end record ("" for none)
    std::string locator;   // ZIP64 locator
    std::string end;       // end record
    uint64_t recordAt = 0; // the ZIP64 record's offset in the archive (front not counted)

    std::string Bytes() const { return front + members + cd + zip64 + locator + end; }
};

// One stored member "a.txt" holding "hello"; with `zip64` the end records are the ZIP64 ones
// (saturated fields in the end record) and `extensible` bytes follow the ZIP64 record.
Crafted Make(bool zip64, size_t extensible = 0) {
    Crafted c;
    const std::string name = "a.txt", data = "hello";
    std::string &l = c.members;
    Add32(l, 0x04034b50);
    Add16(l, 20), Add16(l, 0), Add16(l, 0), Add32(l, 0), Add32(l, 0x3610a686);
    Add32(l, 5), Add32(l, 5), Add16(l, 5), Add16(l, 0);
    l += name + data;
    std::string &e = c.cd;
    Add32(e, 0x02014b50);
    Add16(e, 20), Add16(e, 20), Add16(e, 0), Add16(e, 0), Add32(e, 0), Add32(e, 0x3610a686);
    Add32(e, 5), Add32(e, 5), Add16(e, 5), Add16(e, 0), Add16(e, 0), Add16(e, 0), Add16(e, 0);
    Add32(e, 0), Add32(e, 0);
    e += name;
    const uint64_t cdAt = c.members.size();
    if (zip64) {
        c.recordAt = cdAt + c.cd.size();
        std::string &r = c.zip64;
        Add32(r, 0x06064b50), Add64(r, 44 + extensible), Add16(r, 45), Add16(r, 45);
        Add32(r, 0), Add32(r, 0), Add64(r, 1), Add64(r, 1), Add64(r, c.cd.size()), Add64(r, cdAt);
        r += std::string(extensible, 'x');
        Add32(c.locator, 0x07064b50), Add32(c.locator, 0), Add64(c.locator, c.recordAt);
        Add32(c.locator, 1);
    }
    std::string &d = c.end;
    Add32(d, 0x06054b50), Add16(d, 0), Add16(d, 0);
    Add16(d, zip64 ? 0xFFFF : 1), Add16(d, zip64 ? 0xFFFF : 1);
    Add32(d, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(c.cd.size()));
    Add32(d, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cdAt));
    Add16(d, 0);
    return c;
}

Directory ReadBytes(const std::string &bytes) {
    archtest::TempDir t;
    archtest::WriteFile(t / "a.zip", bytes);
    const int fd = open((t / "a.zip").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closer{fd};
    return brenvik::zip::ReadDirectory(fd, bytes.size());
}

struct Case {
    const char *what;
    std::function<Crafted()> make;
    bool ok;
    Kind kind = Kind::kDamaged; // when not ok
};

TEST(ZipDirectory, FindsTheRecordsAndRefusesWhatContradicts) {
    // A foreign ZIP64 record in the bytes in front, at the offset the locator states: the
    // archive's own stands right before its locator.
    auto foreignInFront = [] {
        Crafted c = Make(true), other = Make(true);
        c.front = std::string(c.recordAt + 200, 'j');
        PutLe(other.zip64, 48, 0, 8); // nonsense for this archive: its offset is not 0
        c.front.replace(c.recordAt, other.zip64.size(), other.zip64);
        return c;
    };
    const Case cases[] = {
        {"classic", [] { return Make(false); }, true},
        {"classic behind bytes",
         [] {
             Crafted c = Make(false);
             c.front = "stub";
             return c;
         },
         true},
        {"ZIP64", [] { return Make(true); }, true},
        {"ZIP64 behind bytes",
         [] {
             Crafted c = Make(true);
             c.front = std::string(999, 's');
             return c;
         },
         true},
        {"ZIP64 with extensible data", [] { return Make(true, 24); }, true},
        {"ZIP64 record at a wrong stated offset",
         [] {
             Crafted c = Make(true);
             PutLe(c.locator, 8, 0xFFFFFFFFFFFF, 8);
             return c;
         },
         true},
        {"foreign ZIP64 record where the locator points", foreignInFront, true},
        {"ZIP64 with extensible data behind bytes: the record is found nowhere",
         [] {
             Crafted c = Make(true, 24);
             c.front = "stub";
             return c;
         },
         false},
        {"ZIP64 record whose size does not reach the locator",
         [] {
             Crafted c = Make(true);
             PutLe(c.zip64, 4, 60, 8);
             return c;
         },
         false},
        {"locator naming a second disk",
         [] {
             Crafted c = Make(true);
             PutLe(c.locator, 4, 1, 4);
             return c;
         },
         false, Kind::kMultiVolume},
        {"ZIP64 record on a second disk",
         [] {
             Crafted c = Make(true);
             PutLe(c.zip64, 16, 1, 4);
             return c;
         },
         false, Kind::kMultiVolume},
        {"end record on a second disk",
         [] {
             Crafted c = Make(false);
             PutLe(c.end, 4, 1, 2);
             return c;
         },
         false, Kind::kMultiVolume},
        {"more entries counted than held",
         [] {
             Crafted c = Make(true);
             PutLe(c.zip64, 32, 2, 8), PutLe(c.zip64, 24, 2, 8);
             return c;
         },
         false},
        {"a central directory larger than the file",
         [] {
             Crafted c = Make(false);
             PutLe(c.end, 12, 5000, 4);
             return c;
         },
         false},
        {"an offset past the central directory",
         [] {
             Crafted c = Make(true);
             PutLe(c.zip64, 48, 4000, 8);
             return c;
         },
         false},
        {"no end record",
         [] {
             Crafted c = Make(false);
             c.end[0] = 'Q';
             return c;
         },
         false, Kind::kNotZip},
    };
    for (const Case &k : cases) {
        const Crafted c = k.make();
        const std::string bytes = c.Bytes();
        try {
            const Directory d = ReadBytes(bytes);
            EXPECT_TRUE(k.ok) << k.what << ": read";
            ASSERT_EQ(d.entries.size(), 1u) << k.what;
            EXPECT_EQ(d.front(), c.front.size()) << k.what;
            EXPECT_EQ(d.zip64, !c.zip64.empty()) << k.what;
            if (d.zip64) {
                EXPECT_EQ(d.zip64At, c.front.size() + c.recordAt) << k.what;
            }
            EXPECT_EQ(d.cd.substr(46, 5), "a.txt") << k.what;
            EXPECT_EQ(bytes.substr(d.entries[0].localOffset + d.front(), 4), "PK\3\4") << k.what;
        } catch (const DirectoryError &e) {
            EXPECT_FALSE(k.ok) << k.what << ": " << e.what();
            EXPECT_EQ(e.kind(), k.kind) << k.what << ": " << e.what();
        }
    }
}

// The ZIP64 field of an entry: the saturated values in order, a missing one refused.
TEST(ZipDirectory, EntryZip64FieldGivesTheSaturatedValues) {
    Crafted c = Make(true);
    std::string field;
    Add16(field, 1), Add16(field, 16), Add64(field, 5), Add64(field, 0);
    PutLe(c.cd, 24, 0xFFFFFFFF, 4); // size
    PutLe(c.cd, 42, 0xFFFFFFFF, 4); // local header offset
    PutLe(c.cd, 30, field.size(), 2);
    c.cd += field;
    PutLe(c.zip64, 40, c.cd.size(), 8);
    c.recordAt = c.members.size() + c.cd.size();
    PutLe(c.locator, 8, c.recordAt, 8);
    const Directory d = ReadBytes(c.Bytes());
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].size, 5u);
    EXPECT_EQ(d.entries[0].compressed, 5u);
    EXPECT_EQ(d.entries[0].localOffset, 0u);
    EXPECT_EQ(d.entries[0].localOffsetWidth, 8);
    EXPECT_EQ(d.entries[0].localOffsetAt, 46u + 5 + 4 + 8);

    PutLe(c.cd, 20, 0xFFFFFFFF, 4); // the compressed size too: the field holds one value short
    try {
        ReadBytes(c.Bytes());
        ADD_FAILURE() << "a ZIP64 field short of a saturated value was read";
    } catch (const DirectoryError &e) {
        EXPECT_EQ(e.kind(), Kind::kDamaged);
        EXPECT_NE(std::string(e.what()).find("local header offset"), std::string::npos) << e.what();
    }
}

} // namespace
