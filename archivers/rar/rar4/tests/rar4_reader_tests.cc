// The RAR 1.5-4.x reader over archives made by the real tools: every member's name, type,
// size and CRC; encrypted members and archives; damaged ones; volume sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "rar4_test_support.h"

using namespace rar4test;
namespace fs = std::filesystem;

namespace {

// What the fixture test demands of a member's data: kData must read back in full, kEnc must be
// reported as encrypted, and kNeeds29 counts as kData or as unsupported depending on kHave29.
enum How { kData, kEnc, kNeeds29 };

// A plain aggregate, so rows written by position depend on the order of these fields.
struct Want {
    const char *name;
    char kind; // f file, d folder, l symlink
    // For a symlink, size and crc describe the text of the link target, not file data. For a
    // folder neither is checked.
    uint64_t size;
    uint32_t crc;
    How how;
};

struct Case {
    const char *file;
    // Passed to ReadAll as findMarker: the marker is then searched for instead of being taken at
    // offset 0.
    bool stub;
    // Compared by index with what Next hands out, so they must stand in archive order with none
    // left out.
    std::vector<Want> members;
};

const std::vector<Case> kCases = {
#include "expected_members.inc"
};

#ifdef RAR4_TESTS_NO_UNPACK29
// Rows marked kNeeds29 then expect kUnsupportedFormat, the code that MakeUnpacker29 in
// unpack29_standin.cc throws.
constexpr bool kHave29 = false;
#else
constexpr bool kHave29 = true;
#endif

// Any letter other than d and l gives kFile, while size and CRC are checked only for f, so rows
// must keep to f, d and l.
kit::MemberType TypeOf(char kind) {
    return kind == 'd'   ? kit::MemberType::kFolder
           : kind == 'l' ? kit::MemberType::kSymlink
                         : kit::MemberType::kFile;
}

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's in place, so it needs this modifiable
        // string and not a literal.
        std::string t = (fs::temp_directory_path() / "rar4.XXXXXX").string();
        path_ = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string &n) const { return (path_ / n).string(); }

private:
    fs::path path_;
};

// The stream is a temporary: it is flushed and closed when the statement ends, so the file is
// complete before a reader opens it.
void Put(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

} // namespace

TEST(Rar4Reader, EveryFixtureMemberComesOutAsListed) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.file);
        const Listing l = ReadAll(Fixture(c.file), c.stub);
        EXPECT_EQ(l.error, 0) << l.errorText;
        // Must stop the test on a mismatch, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(l.members.size(), c.members.size());
        for (size_t i = 0; i < c.members.size(); i++) {
            const Want &w = c.members[i];
            const Got &g = l.members[i];
            SCOPED_TRACE(w.name);
            EXPECT_EQ(g.name, w.name);
            EXPECT_EQ(int(g.type), int(TypeOf(w.kind)));
            // With the 2.9 decoder linked, a kNeeds29 row becomes kData and goes on to the size
            // and CRC checks; without it the row stays kNeeds29 and ends at the kUnsupportedFormat
            // check.
            const How how = w.how == kNeeds29 ? (kHave29 ? kData : kNeeds29) : w.how;
            if (how == kEnc) {
                // Name and type were already compared, as they are readable without the password.
                // ReadAll reads no data from a member with a problem, so there is nothing more to
                // check.
                EXPECT_EQ(g.problem, kit::kEncrypted);
                continue;
            }
            if (how == kNeeds29) {
                EXPECT_EQ(g.problem, kit::kUnsupportedFormat);
                continue;
            }
            EXPECT_EQ(g.problem, 0) << "problem";
            if (w.kind == 'f') {
                EXPECT_EQ(g.readError, 0) << g.readErrorText;
                // A member with no declared size becomes the largest uint64_t and fails here.
                // g.size is what the archive declares, g.length what Read really delivered.
                EXPECT_EQ(g.size.value_or(~0ull), w.size);
                EXPECT_EQ(g.length, w.size);
                EXPECT_EQ(g.crc, w.crc);
            } else if (w.kind == 'l') {
                EXPECT_EQ(g.link.size(), w.size);
                // The target arrives in the member itself and not through Read, so its CRC is
                // worked out here.
                EXPECT_EQ(uint32_t(crc32(0, reinterpret_cast<const Bytef *>(g.link.data()),
                                         uInt(g.link.size()))),
                          w.crc);
            }
        }
    }
}

TEST(Rar4Reader, AttributesAndTimesByHost) {
    const Listing unix = ReadAll(Fixture("rar3-readonly-unix.rar"));
    ASSERT_EQ(unix.members.size(), 2u);
    // The fallback 0 makes an absent mode fail the comparison. The next check makes sure a Unix
    // member gets no DOS attributes, and the Windows archive below is checked the other way round.
    EXPECT_EQ(unix.members[0].mode.value_or(0), 0444u);
    EXPECT_FALSE(unix.members[0].dos.has_value());
    const Listing win = ReadAll(Fixture("rar3-readonly-win.rar"));
    ASSERT_EQ(win.members.size(), 2u);
    EXPECT_EQ(win.members[0].dos.value_or(0) & 0x01, 0x01u); // read-only
    EXPECT_FALSE(win.members[0].mode.has_value());
    // Extended time with 100 ns precision (ctime4: every precision byte present).
    const Listing t = ReadAll(Fixture("ctime4.rar"));
    ASSERT_EQ(t.members.size(), 1u);
    EXPECT_TRUE(t.members[0].mtime.set);
    EXPECT_NE(t.members[0].mtime.nsec, 0);
    // A time such as 123456700 ns passes; 123456789 would mean that digits finer than the format
    // holds were made up.
    EXPECT_EQ(t.members[0].mtime.nsec % 100, 0);
}

// Here the names themselves are encrypted, so the error must be thrown by OpenRar4 or Next for the
// whole archive, unlike the per-member problem that kEnc rows expect.
TEST(Rar4Reader, EncryptedHeadersRefuseTheArchive) {
    for (const char *f : {"rar3-comment-hpsw.rar", "test_read_format_rar4_encrypted_filenames.rar",
                          "test_read_format_rar4_solid_encrypted_filenames.rar",
                          "test_read_format_rar_encryption_header.rar"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(ReadAll(Fixture(f)).error, kit::kEncrypted);
    }
}

TEST(Rar4Reader, DamagedArchivesEndCleanly) {
    struct Bad {
        const char *file;
        bool mayList; // some members may still come out before the damage
    };
    for (const Bad &b : std::vector<Bad>{{"test_read_format_rar_endarc_huge.rar", false},
                                         {"test_read_format_rar_invalid1.rar", false},
                                         {"test_read_format_rar_newsub_huge.rar", false},
                                         {"test_read_format_rar_overflow.rar", false},
                                         {"test_read_format_rar_ppmd_use_after_free.rar", false},
                                         {"test_read_format_rar_ppmd_use_after_free2.rar", false},
                                         {"test_read_format_rar_seek_data_cursor0.rar", false},
                                         {"test_read_format_rar_symlink_huge.rar", false},
                                         {"test_read_format_rar_unbound_staticdata.rar", true},
                                         {"test_read_splitted_rar_aa", true},
                                         {"test_read_large_splitted_rar_aa", true},
                                         {"test_splitted_rar_seek_support_aa", false}}) {
        SCOPED_TRACE(b.file);
        const Listing l = ReadAll(Fixture(b.file));
        // Damage may show up as an error from opening or listing, as a member's problem, or as a
        // failed read; one of them is enough. Where mayList is false the list must also be empty,
        // which leaves only an error from OpenRar4 or Next.
        bool flagged = l.error != 0;
        for (const Got &g : l.members)
            flagged = flagged || g.problem != 0 || g.readError != 0;
        EXPECT_TRUE(flagged);
        if (l.error != 0) {
            EXPECT_TRUE(l.error == kit::kCorruptArchive || l.error == kit::kNotAnArchive)
                << std::hex << l.error;
        }
        if (!b.mayList) {
            EXPECT_TRUE(l.members.empty());
        }
    }
    // A RAR5 archive is not this reader's.
    EXPECT_EQ(ReadAll(Fixture("ctime5.rar")).error, kit::kNotAnArchive);
}

TEST(Rar4Reader, DamageInHeaderOrDataIsCaught) {
    const std::string good = Slurp(Fixture("test_read_format_rar.rar"));
    TempDir dir;
    // A byte of the first file name: its header CRC no longer matches.
    std::string bad = good;
    const size_t name = bad.find("test.txt");
    ASSERT_NE(name, std::string::npos);
    // Turns the first t into T (0x74 to 0x54). The name keeps its length and stays printable, so
    // only the CRC can give the change away.
    bad[name] ^= 0x20;
    Put(dir / "h.rar", bad);
    EXPECT_EQ(ReadAll(dir / "h.rar").error, kit::kCorruptArchive);
    // A byte of the first member's data: the read reaching its end says so, the rest goes on.
    bad = good;
    const size_t data = bad.find("test text document");
    ASSERT_NE(data, std::string::npos);
    // Turns t into u (0x74 to 0x75). Sizes and headers stay intact, so listing still succeeds and
    // the error belongs to the read of this one member.
    bad[data] ^= 0x01;
    Put(dir / "d.rar", bad);
    Listing l = ReadAll(dir / "d.rar");
    EXPECT_EQ(l.error, 0);
    ASSERT_EQ(l.members.size(), 5u);
    EXPECT_EQ(l.members[0].readError, kit::kCorruptArchive);
    // The text must name the CRC, which tells this failure from other errors with the same code.
    EXPECT_NE(l.members[0].readErrorText.find("CRC"), std::string::npos);
    EXPECT_EQ(l.members[2].readError, 0);
    // Cut inside the second member's data: a clean damaged-archive error.
    Put(dir / "t.rar", good.substr(0, data + 40));
    l = ReadAll(dir / "t.rar");
    EXPECT_EQ(l.error, kit::kCorruptArchive);
}

TEST(Rar4Reader, LaterVolumesNameTheirFirst) {
    for (const char *f : {"rar3-vols.part2.rar", "test_rar_multivolume_single_file.part3.rar",
                          "test_rar_multivolume_uncompressed_files.part07.rar"}) {
        SCOPED_TRACE(f);
        const Listing l = ReadAll(Fixture(f));
        EXPECT_TRUE(l.opened.isVolume);
        EXPECT_FALSE(l.opened.isFirstVolume);
        // The name must be worked out with the set's own number width: part07 leads back to
        // part01, part2 to part1.
        const std::string first = l.opened.firstVolumePath;
        EXPECT_TRUE(first.ends_with(".part1.rar") || first.ends_with(".part01.rar")) << first;
        // The member begun in an earlier volume is not handed out as data.
        ASSERT_FALSE(l.members.empty());
        // Having a problem also keeps ReadAll from calling Read on this member.
        EXPECT_EQ(l.members[0].problem, kit::kCorruptArchive);
    }
    const Listing first = ReadAll(Fixture("rar3-vols.part1.rar"));
    EXPECT_TRUE(first.opened.isVolume);
    EXPECT_TRUE(first.opened.isFirstVolume);
    EXPECT_FALSE(ReadAll(Fixture("rar3-seektest.sfx"), true).opened.isVolume);
}

TEST(Rar4Reader, MissingVolumeIsNamed) {
    TempDir dir;
    const std::string set = "test_rar_multivolume_single_file";
    // Part 2 is left out, so the first volume opens and lists its member, and the error appears
    // only when Read crosses into the next volume.
    for (const char *part : {".part1.rar", ".part3.rar"})
        fs::copy_file(Fixture(set + part), dir / (set + part));
    Listing l = ReadAll(dir / (set + ".part1.rar"));
    ASSERT_EQ(l.members.size(), 1u);
    EXPECT_EQ(l.members[0].readError, kit::kCorruptArchive);
    EXPECT_NE(l.members[0].readErrorText.find(set + ".part2.rar"), std::string::npos)
        << l.members[0].readErrorText;
    // Without the last volume, listing alone (skipping the data) stops as damaged too.
    fs::remove(dir / (set + ".part3.rar"));
    fs::copy_file(Fixture(set + ".part2.rar"), dir / (set + ".part2.rar"));
    auto opened = rar::OpenRar4(dir / (set + ".part1.rar"), 0);
    kit::Member m;
    ASSERT_TRUE(opened.reader->Next(m));
    try {
        // The first member was not read, so this call has to pass over its remaining data through
        // part 2 and into part 3, which is gone.
        opened.reader->Next(m);
        ADD_FAILURE() << "no error";
    } catch (const kit::KitError &e) {
        EXPECT_EQ(e.code(), kit::kCorruptArchive);
        EXPECT_NE(std::string(e.what()).find(".part3.rar"), std::string::npos) << e.what();
    }
}

TEST(Rar4Reader, OldVolumeNamesAreFollowed) {
    // The same set renamed name.rar, name.r00, name.r01: the names the flag does not announce.
    TempDir dir;
    const std::string set = "test_rar_multivolume_single_file";
    fs::copy_file(Fixture(set + ".part1.rar"), dir / "old.rar");
    // The second volume is .r00 and not .r01: the numbering starts after the .rar file.
    fs::copy_file(Fixture(set + ".part2.rar"), dir / "old.r00");
    fs::copy_file(Fixture(set + ".part3.rar"), dir / "old.r01");
    const Listing l = ReadAll(dir / "old.rar");
    EXPECT_EQ(l.error, 0) << l.errorText;
    ASSERT_EQ(l.members.size(), 1u);
    EXPECT_EQ(l.members[0].readError, 0) << l.members[0].readErrorText;
    // The same length and CRC are expected of LibarchiveAddingTest.html in the next test.
    EXPECT_EQ(l.members[0].length, 20111u);
    EXPECT_EQ(l.members[0].crc, 0x5e05a663u);
}

TEST(Rar4Reader, SkippedMembersAcrossVolumesLeaveTheNextReadable) {
    // Only the last member is read; the others (split over volumes) are skipped unread.
    auto opened = rar::OpenRar4(Fixture("test_rar_multivolume_uncompressed_files.part01.rar"), 0);
    kit::Member m;
    std::vector<std::string> names;
    std::string last;
    while (opened.reader->Next(m)) {
        names.push_back(m.name);
        if (m.name == "LibarchiveAddingTest.html") {
            // Larger than the 20111 bytes expected, so the loop ends because Read returns 0 at the
            // end of the member, not because the buffer is full.
            char buf[30000];
            size_t n, total = 0;
            while ((n = opened.reader->Read(buf + total, sizeof buf - total)) > 0)
                total += n;
            last.assign(buf, total);
        }
    }
    EXPECT_EQ(names.size(), 16u);
    EXPECT_EQ(last.size(), 20111u);
    EXPECT_EQ(uint32_t(crc32(0, reinterpret_cast<const Bytef *>(last.data()), uInt(last.size()))),
              0x5e05a663u);
}
