// The RAR5 pieces on inputs small enough to check by hand: BLAKE2s/BLAKE2sp against published
// and independently computed digests (Python's hashlib with the tree parameters), each filter
// against values worked out from its definition, and the volume names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blake2sp.h"
#include "unpack50_filters.h"
#include "volume_names.h"

namespace {

std::string Hex(const std::array<uint8_t, 32> &d) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = uint8_t(i * 7 + 3);
    return d;
}

} // namespace

TEST(Rar5Hash, Blake2sKnownDigests) {
    rar::Blake2s empty;
    EXPECT_EQ(Hex(empty.Final()),
              "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
    rar::Blake2s abc;
    abc.Update(reinterpret_cast<const uint8_t *>("abc"), 3);
    EXPECT_EQ(Hex(abc.Final()), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
}

TEST(Rar5Hash, Blake2spAtStripeAndBlockEdgesAndInPieces) {
    // Lengths around the 64-byte block and the 512-byte stripe of eight leaves.
    struct Case {
        size_t n;
        const char *digest;
    } cases[] = {
        {0, "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f"},
        {1, "456da349adc8eaa1ee5fd8397d9c181c21a8e9173ad90f22613fd34e1d576d44"},
        {64, "e375bba69fb1c84c7f202f06e71090695f81786b7413da0cd0126e15a0f80181"},
        {65, "11a6af420901450dd27b0babec0c484c4f7710330040136a17e79df6c54106ae"},
        {511, "63a8cc6d628b88d471d4f81035b367f62b8a14dbf55bd9cca0d945dae8e226cf"},
        {512, "201135254f94f0cf5307da6ae28daf819258fd08df8249684ffbbded6c23e0e5"},
        {513, "4524c7cfa3a7cde180691ba1a3c0d4b9fc20ced214f27e65f5c76dbb0ff44c91"},
        {1024, "c172db3b0b7e122c3e1a5071348ce3bf39dab1772d9d3c1744e722c1eb0aed84"},
        {4113, "d9f74561a1f39d6ca1fbbe3af563c3f556f368c99f95b7ee0c06bf68a030f875"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> data = Pattern(c.n);
        rar::Blake2sp whole;
        whole.Update(data.data(), data.size());
        EXPECT_EQ(Hex(whole.Final()), c.digest) << c.n;
        // The same bytes fed in uneven pieces.
        rar::Blake2sp pieces;
        for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 97 + 1)
            pieces.Update(data.data() + at, std::min(step, data.size() - at));
        EXPECT_EQ(Hex(pieces.Final()), c.digest) << c.n << " in pieces";
    }
}

TEST(Rar5Filters, DeltaInterleavesTheChannels) {
    // Three channels of four bytes each; the packer stored each channel as differences.
    std::vector<uint8_t> plain = {10, 20, 30, 11, 22, 33, 15, 24, 29, 200, 2, 255};
    const unsigned channels = 3;
    std::vector<uint8_t> packed;
    for (unsigned ch = 0; ch < channels; ++ch) {
        uint8_t prev = 0;
        for (size_t i = ch; i < plain.size(); i += channels) {
            packed.push_back(uint8_t(prev - plain[i]));
            prev = plain[i];
        }
    }
    std::vector<uint8_t> out(plain.size());
    rar::rar5::UndoDelta(packed.data(), out.data(), packed.size(), channels);
    EXPECT_EQ(out, plain);
}

TEST(Rar5Filters, E8AndE9TargetsBackToRelative) {
    struct Case {
        const char *what;
        std::vector<uint8_t> in;
        uint32_t fileOffset;
        bool e9;
        std::vector<uint8_t> out;
    } cases[] = {
        // Absolute 0x1000 at file position 1 (after the opcode): relative 0xfff.
        {"absolute target",
         {0xe8, 0x00, 0x10, 0x00, 0x00, 0x90},
         0,
         false,
         {0xe8, 0xff, 0x0f, 0x00, 0x00, 0x90}},
        // The block's place in the file counts: 0x1000 - (0x100 + 1).
        {"file offset",
         {0xe8, 0x00, 0x10, 0x00, 0x00, 0x90},
         0x100,
         false,
         {0xe8, 0xff, 0x0e, 0x00, 0x00, 0x90}},
        // Negative -2 with -2 + 5 >= 0: the packer subtracted 16 MiB.
        {"wrapped negative",
         {0x90, 0x90, 0x90, 0x90, 0xe8, 0xfe, 0xff, 0xff, 0xff, 0x90},
         0,
         false,
         {0x90, 0x90, 0x90, 0x90, 0xe8, 0xfe, 0xff, 0xff, 0x00, 0x90}},
        // A large positive value outside 16 MiB is left alone.
        {"out of range",
         {0xe8, 0x00, 0x00, 0x00, 0x40, 0x90},
         0,
         false,
         {0xe8, 0x00, 0x00, 0x00, 0x40, 0x90}},
        {"e9 ignored by E8",
         {0xe9, 0x00, 0x10, 0x00, 0x00, 0x90},
         0,
         false,
         {0xe9, 0x00, 0x10, 0x00, 0x00, 0x90}},
        {"e9 with E8E9",
         {0xe9, 0x00, 0x10, 0x00, 0x00, 0x90},
         0,
         true,
         {0xe9, 0xff, 0x0f, 0x00, 0x00, 0x90}},
        // An opcode whose four address bytes would run past the block is not converted; one
        // whose bytes just fit is.
        {"past the end",
         {0x90, 0x90, 0xe8, 0x00, 0x10, 0x00},
         0,
         false,
         {0x90, 0x90, 0xe8, 0x00, 0x10, 0x00}},
        {"just fits",
         {0x90, 0xe8, 0x00, 0x10, 0x00, 0x00},
         0,
         false,
         {0x90, 0xe8, 0xfe, 0x0f, 0x00, 0x00}},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> d = c.in;
        rar::rar5::UndoE8(d.data(), d.size(), c.fileOffset, c.e9);
        EXPECT_EQ(d, c.out) << c.what;
    }
}

TEST(Rar5Filters, ArmBranchTargetsBackToRelative) {
    // A BL at block position 4 in a block that starts at file position 8: the word address
    // 0x10 becomes 0x10 - (8 + 4) / 4. Other instructions stay as they are.
    std::vector<uint8_t> d = {0x01, 0x02, 0x03, 0xea, 0x10, 0x00, 0x00, 0xeb, 0x00, 0x00, 0x00};
    rar::rar5::UndoArm(d.data(), d.size(), 8);
    std::vector<uint8_t> want = {0x01, 0x02, 0x03, 0xea, 0x0d, 0x00, 0x00, 0xeb, 0x00, 0x00, 0x00};
    EXPECT_EQ(d, want);
    // Below zero it wraps within 24 bits.
    std::vector<uint8_t> low = {0x00, 0x00, 0x00, 0xeb};
    rar::rar5::UndoArm(low.data(), low.size(), 4);
    EXPECT_EQ(low, (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xeb}));
}

// One rule for both readers, by scheme: the successor and the first volume of each name ("" where
// the name does not fit the scheme).
TEST(RarVolumes, NextAndFirstNames) {
    using rar::VolumeScheme;
    const VolumeScheme parts = VolumeScheme::kParts, old = VolumeScheme::kOld;
    struct Case {
        const char *name;
        VolumeScheme scheme;
        const char *next, *first;
    } cases[] = {
        {"/d/x.part1.rar", parts, "/d/x.part2.rar", "/d/x.part1.rar"},
        {"/d/x.part9.rar", parts, "/d/x.part10.rar", "/d/x.part1.rar"},
        {"/d/x.part09.rar", parts, "/d/x.part10.rar", "/d/x.part01.rar"},
        {"/d/x.part099.rar", parts, "/d/x.part100.rar", "/d/x.part001.rar"},
        {"/d/x.part99.rar", parts, "/d/x.part100.rar", "/d/x.part01.rar"},
        {"/d/X.PART1.RAR", parts, "/d/X.PART2.RAR", "/d/X.PART1.RAR"},
        {"/d/x.part1.exe", parts, "/d/x.part2.rar", "/d/x.part1.exe"},
        {"/d/X.PART1.EXE", parts, "/d/X.PART2.RAR", "/d/X.PART1.EXE"},
        {"/d/x.part2.sfx", parts, "/d/x.part3.rar", "/d/x.part1.sfx"},
        {"/d/backup2024.rar", parts, "/d/backup2025.rar", "/d/backup0001.rar"},
        {"/d/x.rar", parts, "", ""},
        {"/d/a1b.rar", parts, "", ""},
        {"/d/x.r00", parts, "", ""},
        {"/d/x.part1.r00", parts, "", ""},
        {"/d/x.exe", parts, "", ""},
        {"/d.1/x", parts, "", ""},
        {"/d/x.part1", parts, "", ""},
        {"/d/x.rar", old, "/d/x.r00", "/d/x.rar"},
        {"x.rar", old, "x.r00", "x.rar"},
        {"/d.1/X.RAR", old, "/d.1/X.R00", "/d.1/X.RAR"},
        {"/d/x.r00", old, "/d/x.r01", "/d/x.rar"},
        {"/d/x.r09", old, "/d/x.r10", "/d/x.rar"},
        {"/d/x.r99", old, "/d/x.s00", "/d/x.rar"},
        {"/d/X.R05", old, "/d/X.R06", "/d/X.RAR"},
        {"/d/x.z99", old, "", "/d/x.rar"},
        {"/d/x.part1.r00", old, "/d/x.part1.r01", "/d/x.part1.rar"},
        {"/d/x.part1.rar", old, "/d/x.part1.r00", "/d/x.part1.rar"},
        {"/d/backup2024.rar", old, "/d/backup2024.r00", "/d/backup2024.rar"},
        {"/d/x.exe", old, "/d/x.r00", "/d/x.exe"},
        {"/d/X.SFX", old, "/d/X.R00", "/d/X.SFX"},
        {"/d/x.a05", old, "/d/x.r00", ""},
        {"/d/x.dat", old, "/d/x.r00", ""},
        {"/d.1/x", old, "/d.1/x.r00", ""},
    };
    for (const auto &c : cases) {
        const char *scheme = c.scheme == parts ? "parts" : "old";
        EXPECT_EQ(rar::NextVolumeName(c.name, c.scheme), c.next) << c.name << " " << scheme;
        EXPECT_EQ(rar::FirstVolumeName(c.name, c.scheme), c.first) << c.name << " " << scheme;
    }
}
