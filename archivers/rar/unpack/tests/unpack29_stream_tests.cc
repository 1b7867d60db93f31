// Streams written here: filters applied at their blocks, in order, across the end of the
// window; a solid member that goes on with the previous member's tables.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kit_entry.h"
#include "rar29_walker.h"
#include "rar29_writer.h"

namespace {

using rar29test::LzWriter;
using rar29test::Record;

std::vector<uint8_t> DecodeAll(rar::Unpacker &u, const std::vector<uint8_t> &packed, uint64_t size,
                               bool solid) {
    rar29test::MemorySource src(packed, 4099);
    u.Begin(src, size, solid);
    std::vector<uint8_t> out;
    uint8_t buf[7919];
    while (size_t got = u.Read(buf, sizeof buf))
        out.insert(out.end(), buf, buf + got);
    return out;
}

TEST(Rar29Stream, FiltersApplyAtTheirBlocksAcrossTheWindowEnd) {
    // The smallest window (512 KiB); 600 KiB of output, so that the first block spans the
    // window's end and the second lies after it.
    const size_t total = 600 << 10;
    const size_t start1 = (512 << 10) - 5000, size1 = 16000; // one channel
    const size_t start2 = 560 << 10, size2 = 3000;           // three channels
    std::mt19937 rng(7);
    std::vector<uint8_t> data(total);
    for (auto &b : data)
        b = uint8_t(rng() % 7 + 100); // small steps: delta data
    auto enc1 = rar29test::DeltaEncode(data.data() + start1, size1, 1);
    auto enc2 = rar29test::DeltaEncode(data.data() + start2, size2, 3);
    auto program = rar29test::ForgeProgram(29, 0x0e06077d, 9);

    LzWriter w;
    w.Table();
    for (size_t i = 0; i < total; i++) {
        if (i == start1 - 100) { // filter 0 defined 100 bytes before its block
            Record r;
            r.Number(1);
            r.Number(100);
            r.Number(uint32_t(size1));
            r.Bits(1, 7); // R0 = channels
            r.Number(1);
            r.Number(uint32_t(program.size()));
            for (auto b : program)
                r.Bits(b, 8);
            w.Filter(0x80 | 0x20 | 0x10, r.bytes);
        }
        if (i == start2) { // filter 0 again, at once, other size and channels
            Record r;
            r.Number(0);
            r.Number(uint32_t(size2));
            r.Bits(1, 7);
            r.Number(3);
            w.Filter(0x20 | 0x10, r.bytes);
        }
        uint8_t b = data[i];
        if (i >= start1 && i < start1 + size1)
            b = enc1[i - start1];
        if (i >= start2 && i < start2 + size2)
            b = enc2[i - start2];
        w.Literal(b);
    }
    w.EndOfMember(false);
    auto u = rar::MakeUnpacker29(64 << 10);
    auto out = DecodeAll(*u, w.out.bytes, total, false);
    ASSERT_EQ(out.size(), total);
    EXPECT_TRUE(out == data);
    for (size_t i = 0; i < total; i++)
        if (out[i] != data[i]) {
            ADD_FAILURE() << "first difference at " << i;
            break;
        }
}

TEST(Rar29Stream, SolidMemberKeepsTheTables) {
    LzWriter first, second;
    first.Table();
    for (int i = 0; i < 1000; i++)
        first.Literal(uint8_t(i));
    first.EndOfMember(false); // no new table: the next member's data starts with codes
    for (int i = 0; i < 500; i++)
        second.Literal(uint8_t(255 - i % 256));
    second.EndOfMember(false);

    auto u = rar::MakeUnpacker29(64 << 10);
    auto a = DecodeAll(*u, first.out.bytes, 1000, false);
    EXPECT_TRUE(DecodeAll(*u, {}, 0, true).empty()); // an empty member between them
    auto b = DecodeAll(*u, second.out.bytes, 500, true);
    ASSERT_EQ(a.size(), 1000u);
    ASSERT_EQ(b.size(), 500u);
    for (int i = 0; i < 500; i++)
        ASSERT_EQ(b[i], uint8_t(255 - i % 256)) << i;

    // Not solid, the same bytes are read as a table: they do not decode to the member.
    auto fresh = rar::MakeUnpacker29(64 << 10);
    try {
        auto c = DecodeAll(*fresh, second.out.bytes, 500, false);
        EXPECT_NE(c, b);
    } catch (const kit::KitError &e) {
        EXPECT_EQ(e.code(), kit::kCorruptArchive);
    }
}

// A filter program that is not one of the standard ones makes the member unsupported.
TEST(Rar29Stream, UnknownFilterProgramIsUnsupported) {
    auto program = rar29test::ForgeProgram(40, 0x12345678, 11);
    Record r;
    r.Number(1);
    r.Number(0);
    r.Number(100);
    r.Number(uint32_t(program.size()));
    for (auto b : program)
        r.Bits(b, 8);
    LzWriter w;
    w.Table();
    w.Filter(0x80 | 0x20, r.bytes);
    for (int i = 0; i < 200; i++)
        w.Literal(uint8_t(i));
    w.EndOfMember(false);
    auto u = rar::MakeUnpacker29(64 << 10);
    try {
        DecodeAll(*u, w.out.bytes, 200, false);
        ADD_FAILURE() << "decoded";
    } catch (const kit::KitError &e) {
        EXPECT_EQ(e.code(), kit::kUnsupportedFormat);
    }
}

// A member whose data ends early is an error, and so is a member after it in the same solid
// stream.
TEST(Rar29Stream, EndOfDataBeforeTheSizeIsCorrupt) {
    LzWriter w;
    w.Table();
    for (int i = 0; i < 100; i++)
        w.Literal(uint8_t(i));
    w.EndOfMember(false);
    auto u = rar::MakeUnpacker29(64 << 10);
    EXPECT_THROW(DecodeAll(*u, w.out.bytes, 101, false), kit::KitError);
    EXPECT_THROW(DecodeAll(*u, w.out.bytes, 100, true), kit::KitError);
    // A new stream is fine again.
    EXPECT_EQ(DecodeAll(*u, w.out.bytes, 100, false).size(), 100u);
}

} // namespace
