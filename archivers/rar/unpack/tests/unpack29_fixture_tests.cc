// Every compressed member of the RAR 2.9 fixtures decodes to its CRC-32 and size; damaged
// archives end in a clean error.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "kit_entry.h"
#include "rar29_walker.h"

namespace {

using rar29test::Member;

std::vector<std::vector<uint8_t>> Load(const std::vector<std::string> &files) {
    std::vector<std::vector<uint8_t>> out;
    out.reserve(files.size());
    for (const auto &f : files)
        out.push_back(rar29test::ReadFile(std::string(UNPACK29_FIXTURES) + "/" + f));
    return out;
}

// Pieces of one file cut with split(1), joined again.
std::vector<std::vector<uint8_t>> LoadJoined(const std::vector<std::string> &files) {
    std::vector<uint8_t> all;
    for (auto &p : Load(files))
        all.insert(all.end(), p.begin(), p.end());
    return {all};
}

const std::vector<std::string> kLargePieces = {
    "test_read_large_splitted_rar_aa", "test_read_large_splitted_rar_ab",
    "test_read_large_splitted_rar_ac", "test_read_large_splitted_rar_ad",
    "test_read_large_splitted_rar_ae"};

struct Result {
    uint64_t size = 0;
    uint32_t crc = 0;
};

Result DecodeMember(rar::Unpacker &u, const Member &m, size_t step, size_t chunk) {
    rar29test::MemorySource src(m.packed, step);
    u.Begin(src, m.unpSize, m.solid());
    std::vector<uint8_t> buf(chunk);
    Result r;
    r.crc = uint32_t(crc32(0, nullptr, 0));
    for (;;) {
        size_t got = u.Read(buf.data(), buf.size());
        if (got == 0)
            break;
        r.crc = uint32_t(crc32(r.crc, buf.data(), uInt(got)));
        r.size += got;
    }
    return r;
}

bool Compressed(const Member &m) {
    return !m.directory() && !m.encrypted() && m.method != 0x30 && m.unpVer == 29;
}

struct Case {
    std::vector<std::string> files;
    int members;         // compressed members expected
    bool joined = false; // pieces of one file, not volumes
};

class Fixture : public ::testing::TestWithParam<Case> {};

TEST_P(Fixture, EveryMemberMatchesItsCrc) {
    auto members =
        rar29test::Walk(GetParam().joined ? LoadJoined(GetParam().files) : Load(GetParam().files));
    // Reads of different sizes and packed data in small pieces cross every buffer boundary.
    for (auto [step, chunk] : {std::pair<size_t, size_t>{1 << 20, 1 << 16}, {997, 4093}}) {
        std::unique_ptr<rar::Unpacker> u;
        int decoded = 0;
        for (const auto &m : members) {
            if (!Compressed(m))
                continue;
            if (!u)
                u = rar::MakeUnpacker29(m.window());
            Result r = DecodeMember(*u, m, step, chunk);
            EXPECT_EQ(r.size, m.unpSize) << m.name;
            EXPECT_EQ(r.crc, m.crc) << m.name;
            decoded++;
        }
        EXPECT_EQ(decoded, GetParam().members);
        if (members.size() > 0 && members[0].unpSize > 100000000)
            break; // the quarter-gigabyte member: once is enough
    }
}

INSTANTIATE_TEST_SUITE_P(Rar29, Fixture,
                         ::testing::Values(Case{{"test_read_format_rar_compress_normal.rar"}, 3},
                                           Case{{"test_read_format_rar_compress_best.rar"}, 3},
                                           Case{{"test_read_format_rar_filter.rar"}, 1},
                                           Case{{"test_read_format_rar_binary_data.rar"}, 2},
                                           Case{{"rar3-solid.rar"}, 2}, Case{{"seektest.rar"}, 1},
                                           Case{{"test_read_format_rar_sfx.exe"}, 1},
                                           Case{kLargePieces, 1, true}));

// The raw pieces of the large archive are one file cut with split(1), not volumes.
TEST(Rar29, LargeSplitArchiveIsOneFile) {
    auto members = rar29test::Walk(LoadJoined(kLargePieces));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].unpSize, 241647978u);
}

// Damaged data: a KitError (or a wrong CRC), never a crash or a hang.
TEST(Rar29, DamagedArchivesFailCleanly) {
    for (const char *f : {"test_read_format_rar_invalid1.rar", "test_read_format_rar_overflow.rar",
                          "test_read_format_rar_ppmd_use_after_free.rar",
                          "test_read_format_rar_ppmd_use_after_free2.rar",
                          "test_read_format_rar_unbound_staticdata.rar"}) {
        std::vector<Member> members;
        try {
            members = rar29test::Walk(Load({f}));
        } catch (const std::runtime_error &) {
            continue; // the headers themselves are broken
        }
        auto u = rar::MakeUnpacker29(1 << 22);
        bool failed = false;
        for (const auto &m : members) {
            if (m.directory() || m.encrypted() || m.method == 0x30)
                continue;
            try {
                Result r = DecodeMember(*u, m, 1 << 20, 1 << 16);
                failed |= r.crc != m.crc || r.size != m.unpSize;
            } catch (const kit::KitError &e) {
                EXPECT_TRUE(e.code() == kit::kCorruptArchive || e.code() == kit::kUnsupportedFormat)
                    << f;
                failed = true;
            }
        }
        EXPECT_TRUE(failed || members.empty()) << f;
    }
}

// Packed data cut short is an error, not a short or padded member.
TEST(Rar29, TruncatedDataIsCorrupt) {
    for (const char *f :
         {"test_read_format_rar_compress_normal.rar", "test_read_format_rar_compress_best.rar"}) {
        auto members = rar29test::Walk(Load({f}));
        for (auto m : members) {
            if (!Compressed(m) || m.unpSize < 1000)
                continue;
            m.packed.resize(m.packed.size() / 2);
            auto u = rar::MakeUnpacker29(m.window());
            try {
                DecodeMember(*u, m, 1 << 20, 1 << 16);
                ADD_FAILURE() << f << " " << m.name << " decoded from half its data";
            } catch (const kit::KitError &e) {
                EXPECT_EQ(e.code(), kit::kCorruptArchive);
            }
            break;
        }
    }
}

// A solid member cannot be decoded without the one before it.
TEST(Rar29, SolidMemberAfterFailedOneIsRefused) {
    auto members = rar29test::Walk(Load({"rar3-solid.rar"}));
    ASSERT_EQ(members.size(), 2u);
    ASSERT_TRUE(members[1].solid());
    auto u = rar::MakeUnpacker29(members[0].window());
    rar29test::MemorySource src(members[0].packed);
    u->Begin(src, members[0].unpSize, false);
    uint8_t buf[100];
    ASSERT_EQ(u->Read(buf, sizeof buf), sizeof buf); // only part of the first member
    rar29test::MemorySource src2(members[1].packed);
    try {
        u->Begin(src2, members[1].unpSize, true);
        ADD_FAILURE() << "the second member began";
    } catch (const kit::KitError &e) {
        EXPECT_EQ(e.code(), kit::kCorruptArchive);
    }
}

} // namespace
