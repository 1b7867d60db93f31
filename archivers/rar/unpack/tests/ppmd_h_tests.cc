// The PPMd model on its own, on the PPMd blocks of real archives.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "kit_entry.h"
#include "ppmd_h.h"
#include "rar29_walker.h"
#include "unpack29.h"

namespace {

struct Block {
    std::vector<uint8_t> out;
    int end = -1; // the escape code that ended the block: 0 new tables, 2 end of member
};

// Decodes the PPMd block at the start of `packed` with the model alone, doing the few escape
// codes RAR adds (a literal escape byte, repeats) itself.
Block DecodeBlock(const std::vector<uint8_t> &packed, size_t limit) {
    rar29test::MemorySource src(packed);
    rar::BitInput29 in;
    in.Reset(&src);
    unsigned flags = in.Byte();
    EXPECT_TRUE(flags & 0x80) << "not a PPMd block";
    EXPECT_TRUE(flags & 0x20) << "no model reset";
    unsigned mb = in.Byte();
    int esc = 2;
    if (flags & 0x40)
        esc = in.Byte();
    rar::PpmdH model;
    model.StartCoder(&in);
    int order = int(flags & 0x1f) + 1;
    if (order > 16)
        order = 16 + (order - 16) * 3;
    EXPECT_TRUE(model.Start(order, (mb + 1) << 20));
    Block b;
    auto next = [&] {
        int c = model.DecodeChar();
        if (c < 0)
            throw std::runtime_error("model failed");
        return c;
    };
    while (b.out.size() < limit) {
        int c = next();
        if (c == esc) {
            int code = next();
            if (code == 0 || code == 2) {
                b.end = code;
                break;
            }
            if (code == 4 || code == 5) {
                uint32_t dist = 1, len;
                if (code == 4) {
                    dist = 0;
                    for (int i = 0; i < 3; i++)
                        dist = dist << 8 | uint32_t(next());
                    dist += 2;
                    len = uint32_t(next()) + 32;
                } else {
                    len = uint32_t(next()) + 4;
                }
                for (uint32_t i = 0; i < len; i++)
                    b.out.push_back(b.out[b.out.size() - dist]);
                continue;
            }
            EXPECT_EQ(code, 1) << "a filter inside the block";
        }
        b.out.push_back(uint8_t(c));
    }
    return b;
}

std::vector<rar29test::Member> Members(const std::vector<std::string> &files) {
    std::vector<uint8_t> all;
    for (const auto &f : files) {
        auto p = rar29test::ReadFile(std::string(UNPACK29_FIXTURES) + "/" + f);
        all.insert(all.end(), p.begin(), p.end());
    }
    return rar29test::Walk({all});
}

TEST(Rar29Ppmd, ModelDecodesAWholeMember) {
    auto members = Members({"test_read_format_rar_compress_best.rar"});
    const auto &m = members.at(0); // 20111 bytes of HTML, order 8, 25 MiB
    Block b = DecodeBlock(m.packed, m.unpSize + 1);
    EXPECT_EQ(b.out.size(), m.unpSize);
    EXPECT_EQ(uint32_t(crc32(0, b.out.data(), uInt(b.out.size()))), m.crc);
}

// The large archive's first PPMd block ends with the escape that hands over to LZ tables.
TEST(Rar29Ppmd, BlockEndsWithTheSwitchToLz) {
    auto members = Members({"test_read_large_splitted_rar_aa", "test_read_large_splitted_rar_ab",
                            "test_read_large_splitted_rar_ac", "test_read_large_splitted_rar_ad",
                            "test_read_large_splitted_rar_ae"});
    Block first = DecodeBlock(members.at(0).packed, size_t(1) << 30);
    EXPECT_EQ(first.end, 0);
    EXPECT_EQ(first.out.size(), 32768u);
    EXPECT_EQ(std::string(first.out.begin(), first.out.begin() + 14), "<!DOCTYPE HTML");
}

TEST(Rar29Ppmd, BadBlockHeadersAreCorrupt) {
    // A block that continues a model never started; a model of order 1.
    for (const std::vector<uint8_t> &packed :
         {std::vector<uint8_t>{0x80, 0, 0, 0, 0, 0, 0, 0},
          std::vector<uint8_t>{0xa0, 0x00, 0, 0, 0, 0, 0, 0}}) {
        auto u = rar::MakeUnpacker29(1 << 20);
        rar29test::MemorySource src(packed);
        u->Begin(src, 100, false);
        uint8_t out[100];
        try {
            u->Read(out, sizeof out);
            ADD_FAILURE() << "decoded";
        } catch (const kit::KitError &e) {
            EXPECT_EQ(e.code(), kit::kCorruptArchive) << e.what();
        }
    }
}

} // namespace
