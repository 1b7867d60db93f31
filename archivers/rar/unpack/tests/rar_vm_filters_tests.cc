// The standard filters on small inputs of our own, and the filter records that select them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "kit_entry.h"
#include "rar29_writer.h"
#include "rar_vm_filters.h"

namespace {

using rar::VmFilter;
using rar29test::ForgeProgram;
using rar29test::Record;

struct Std {
    VmFilter type;
    size_t size;
    uint32_t crc;
};
const Std kStd[] = {{VmFilter::kE8, 53, 0xad576887},       {VmFilter::kE8E9, 57, 0x3cd7e57e},
                    {VmFilter::kItanium, 120, 0x3769893f}, {VmFilter::kDelta, 29, 0x0e06077d},
                    {VmFilter::kRgb, 149, 0x1c2c5dc8},     {VmFilter::kAudio, 216, 0xbc85e701}};

TEST(Rar29Filters, ProgramsAreKnownByLengthAndCrc) {
    for (const auto &s : kStd) {
        auto p = ForgeProgram(s.size, s.crc, 1);
        ASSERT_EQ(uint32_t(crc32(0, p.data(), uInt(p.size()))), s.crc);
        EXPECT_EQ(rar::IdentifyVmProgram(p.data(), p.size()), s.type);
        // The same CRC at another length, or one byte changed, is no standard program.
        auto longer = ForgeProgram(s.size + 1, s.crc, 2);
        EXPECT_EQ(rar::IdentifyVmProgram(longer.data(), longer.size()), VmFilter::kNone);
        p[3] ^= 1;
        EXPECT_EQ(rar::IdentifyVmProgram(p.data(), p.size()), VmFilter::kNone);
    }
}

// A record defining filter 0 with `program` over [at, at + size), registers as given.
Record Define(uint32_t at, uint32_t size, const std::vector<uint8_t> &program,
              const std::vector<std::pair<unsigned, uint32_t>> &regs = {}) {
    Record r;
    r.Number(1); // filter number + 1 (0 would restart the filters)
    r.Number(at);
    r.Number(size);
    if (!regs.empty()) {
        uint32_t mask = 0;
        for (auto [i, v] : regs)
            mask |= 1u << i;
        r.Bits(mask, 7);
        for (auto [i, v] : regs)
            r.Number(v);
    }
    r.Number(uint32_t(program.size()));
    for (auto b : program)
        r.Bits(b, 8);
    return r;
}

TEST(Rar29Filters, RecordsQueueStandardFiltersAndRefuseOthers) {
    rar::VmFilters f;
    auto delta = ForgeProgram(29, 0x0e06077d, 3);
    Record r = Define(100, 4000, delta, {{0, 3}});
    f.Add(0x80 | 0x20 | 0x10, r.bytes.data(), r.bytes.size(), 5000);
    ASSERT_EQ(f.pending.size(), 1u);
    EXPECT_EQ(f.pending[0].type, VmFilter::kDelta);
    EXPECT_EQ(f.pending[0].start, 5100u);
    EXPECT_EQ(f.pending[0].size, 4000u);
    EXPECT_EQ(f.pending[0].r[0], 3u);
    EXPECT_EQ(f.pending[0].r[4], 4000u);

    // The same filter again: no program, the last size, start + 258.
    Record again;
    again.Number(7);
    f.Add(0x40, again.bytes.data(), again.bytes.size(), 9000);
    ASSERT_EQ(f.pending.size(), 2u);
    EXPECT_EQ(f.pending[1].start, 9000u + 7 + 258);
    EXPECT_EQ(f.pending[1].size, 4000u);

    // Filter 5 was never defined.
    Record bad;
    bad.Number(6);
    bad.Number(0);
    EXPECT_THROW(f.Add(0x80, bad.bytes.data(), bad.bytes.size(), 0), kit::KitError);

    auto expectCode = [](const Record &rec, int32_t code) {
        rar::VmFilters g;
        try {
            g.Add(0x80 | 0x20, rec.bytes.data(), rec.bytes.size(), 0);
            ADD_FAILURE() << "accepted";
        } catch (const kit::KitError &e) {
            EXPECT_EQ(e.code(), code);
        }
    };
    // A program that is no standard one: refused as unsupported, never run.
    expectCode(Define(0, 100, ForgeProgram(40, 0x12345678, 4)), kit::kUnsupportedFormat);
    // A wrong check byte: damaged.
    auto broken = ForgeProgram(53, 0xad576887, 5);
    broken[0] ^= 0x55;
    expectCode(Define(0, 100, broken), kit::kCorruptArchive);
    // A block larger than the filter memory.
    expectCode(Define(0, 0x40001, ForgeProgram(53, 0xad576887, 6)), kit::kCorruptArchive);
}

struct E8Case {
    uint32_t stored, fileOffset, expected;
};

TEST(Rar29Filters, E8TurnsAbsoluteCallsBackToRelative) {
    const uint32_t r[7] = {};
    for (E8Case c : std::initializer_list<E8Case>{
             {0x1000, 0, 0x0fff},            // inside the file: minus the call's position
             {0x1000, 0x100, 0x0eff},        // the block's offset in the member counts
             {0xffffffff, 0, 0x00ffffff},    // just before the start: plus the file size
             {0x80000000, 0, 0x80000000},    // far negative: left alone
             {0x01000000, 0, 0x01000000}}) { // beyond the file size: left alone
        uint8_t mem[rar::kVmMemory + 64] = {};
        mem[0] = 0xe8;
        std::memcpy(mem + 1, &c.stored, 4);
        const uint8_t *out = rar::RunVmFilter(VmFilter::kE8, mem, 16, r, c.fileOffset);
        uint32_t got;
        std::memcpy(&got, out + 1, 4);
        EXPECT_EQ(got, c.expected) << std::hex << c.stored;
    }
    // E9 only with E8E9; nothing within the last four bytes.
    uint8_t mem[rar::kVmMemory + 64] = {};
    mem[0] = 0xe9;
    mem[1] = 0x10;
    mem[12] = 0xe8;
    mem[13] = 0x10;
    rar::RunVmFilter(VmFilter::kE8, mem, 16, r, 0);
    EXPECT_EQ(mem[1], 0x10);
    EXPECT_EQ(mem[13], 0x10);
    rar::RunVmFilter(VmFilter::kE8E9, mem, 16, r, 0);
    EXPECT_EQ(mem[1], 0x0f);
}

TEST(Rar29Filters, ItaniumAdjustsBranchTargets) {
    uint8_t mem[rar::kVmMemory + 64] = {};
    mem[0] = 0x10;  // template 0x10: only the third slot may hold a branch
    mem[12] = 0x50; // its 20-bit target 0x12345 at bit 100
    mem[13] = 0x34;
    mem[14] = 0x12;
    mem[15] = 0x50; // opcode 5 at bit 124
    const uint32_t r[7] = {};
    rar::RunVmFilter(VmFilter::kItanium, mem, 32, r, 0x20); // bundle 2 of the member
    EXPECT_EQ(mem[12], 0x30);
    EXPECT_EQ(mem[13], 0x34);
    EXPECT_EQ(mem[14], 0x12);
    EXPECT_EQ(mem[15], 0x50);
}

TEST(Rar29Filters, DeltaUndoesPerChannelDifferences) {
    const std::vector<uint8_t> original = {10, 200, 12, 190, 15, 185, 20, 170, 22};
    const uint32_t channels = 2, size = uint32_t(original.size());
    const std::vector<uint8_t> encoded = rar29test::DeltaEncode(original.data(), size, channels);
    static uint8_t mem[rar::kVmMemory + 64];
    std::memcpy(mem, encoded.data(), size);
    const uint32_t r[7] = {channels, 0, 0, 0, size};
    const uint8_t *out = rar::RunVmFilter(VmFilter::kDelta, mem, size, r, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), original);
    const uint32_t none[7] = {0, 0, 0, 0, size};
    EXPECT_THROW(rar::RunVmFilter(VmFilter::kDelta, mem, size, none, 0), kit::KitError);
    EXPECT_THROW(rar::RunVmFilter(VmFilter::kDelta, mem, rar::kVmMemory / 2 + 1, r, 0),
                 kit::KitError);
}

uint8_t Paeth(int left, int up, int upLeft) {
    int p = left + up - upLeft;
    int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
    return uint8_t(pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
}

TEST(Rar29Filters, RgbUndoesPredictionAndGreenDifferences) {
    const uint32_t stride = 12, size = 48; // 4 pixels a row, 4 rows
    std::vector<uint8_t> image(size);
    for (uint32_t i = 0; i < size; i++)
        image[i] = uint8_t(i * 37 + (i / stride) * 11);
    // Encode: red and blue less green, then per channel the prediction error.
    std::vector<uint8_t> d = image;
    for (uint32_t i = 0; i + 2 < size; i += 3) {
        d[i] = uint8_t(image[i] - image[i + 1]);
        d[i + 2] = uint8_t(image[i + 2] - image[i + 1]);
    }
    std::vector<uint8_t> encoded;
    for (uint32_t c = 0; c < 3; c++)
        for (uint32_t i = c; i < size; i += 3) {
            int left = i >= 3 ? d[i - 3] : 0;
            uint8_t predicted =
                i >= stride + 3 ? Paeth(left, d[i - stride], d[i - stride - 3]) : uint8_t(left);
            encoded.push_back(uint8_t(predicted - d[i]));
        }
    static uint8_t mem[rar::kVmMemory + 64];
    std::memcpy(mem, encoded.data(), size);
    const uint32_t r[7] = {stride + 3, 0, 0, 0, size};
    const uint8_t *out = rar::RunVmFilter(VmFilter::kRgb, mem, size, r, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), image);
    const uint32_t badPos[7] = {stride + 3, 3, 0, 0, size};
    EXPECT_THROW(rar::RunVmFilter(VmFilter::kRgb, mem, size, badPos, 0), kit::KitError);
    const uint32_t wide[7] = {size + 4, 0, 0, 0, size};
    EXPECT_THROW(rar::RunVmFilter(VmFilter::kRgb, mem, size, wide, 0), kit::KitError);
}

TEST(Rar29Filters, AudioPredictsFromThePreviousSample) {
    static uint8_t mem[rar::kVmMemory + 64];
    // One channel, worked by hand: the first byte sets the level, the predictor (all
    // coefficients still zero) keeps it.
    const uint8_t in[] = {0x10, 0x00, 0x00, 0x01};
    std::memcpy(mem, in, sizeof in);
    const uint32_t r[7] = {1, 0, 0, 0, 4};
    const uint8_t *out = rar::RunVmFilter(VmFilter::kAudio, mem, 4, r, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xf0, 0xf0, 0xf0, 0xef}));
    // Two channels interleave: each channel's bytes come one after the other in the input.
    const uint8_t in2[] = {0x10, 0x00, 0x20, 0x00};
    std::memcpy(mem, in2, sizeof in2);
    const uint32_t r2[7] = {2, 0, 0, 0, 4};
    out = rar::RunVmFilter(VmFilter::kAudio, mem, 4, r2, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xf0, 0xe0, 0xf0, 0xe0}));
    const uint32_t bad[7] = {129, 0, 0, 0, 4};
    EXPECT_THROW(rar::RunVmFilter(VmFilter::kAudio, mem, 4, bad, 0), kit::KitError);
}

} // namespace
