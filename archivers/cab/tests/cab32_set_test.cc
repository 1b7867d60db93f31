// cab32.so on what other makers write and no tool here does: cabinet sets (crafted from the
// format, checked by cabextract first), LZX of other makers, Quantum (crafted), damaged data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "craft.h"
#include "kit_codes.h"
#include "kit_le.h"

using namespace cabtest;
using Tree = std::map<std::string, std::string>;

namespace {

// Extracts `cab` with cab32 into a fresh folder `out` of `tmp`; the call's code and what it
// wrote.
std::pair<CallResult, Tree> Extract(const std::string &cab, const TempDir &tmp,
                                    const std::string &out) {
    const std::string dir = tmp / out;
    ::mkdir(dir.c_str(), 0755);
    CallResult r = Cab("-x  " + Q(cab) + " " + Q(dir + "/") + " *");
    return {r, TreeContents(dir)};
}

// What cabextract extracts from `cab` (given the first part of a set, it reads the set).
Tree Cabextract(const std::string &cab, const TempDir &tmp, const std::string &out) {
    const std::string dir = tmp / out;
    ::mkdir(dir.c_str(), 0755);
    auto r = cabtest::Run({"cabextract", "-q", "-d", dir, cab});
    EXPECT_EQ(r.status, 0) << "cabextract " << cab << ": " << r.out;
    return TreeContents(dir);
}

const std::vector<std::string> kSetNames = {"x.p1.cab", "x.p2.cab", "x.p3.cab"};

// Three cabinets: a.txt in the first, span.bin running from the first through the second into
// the third, c.txt and an empty member in the third.
std::vector<CraftMember> SetMembers() {
    return {{"a.txt", "first member"},
            {"dir\\span.bin", MakeRandom(6000, 3)},
            {"\xe6\x97\xa5\xe6\x9c\xac\\c.txt", std::string(500, 'c'), 0xA0},
            {"empty", ""}};
}
const Tree kSetTree = {{"a.txt", "first member"},
                       {"dir/span.bin", MakeRandom(6000, 3)},
                       {"日本/c.txt", std::string(500, 'c')},
                       {"empty", ""}};

void WriteSet(const std::string &dir, const std::vector<std::string> &stored,
              const std::vector<std::string> &on_disk = kSetNames) {
    CraftedSet set = CraftSet(SetMembers(), 3, 1000, 2300, stored);
    for (size_t k = 0; k < set.parts.size(); ++k)
        WriteFile(dir + "/" + on_disk[k], set.parts[k]);
}

TEST(Cab32Set, ExtractsTheWholeSetFromWhicheverPartIsDropped) {
    TempDir tmp;
    WriteSet(tmp / "set", kSetNames);
    const std::string first = tmp / "set/x.p1.cab";
    ASSERT_EQ(cabtest::Run({"cabextract", "-q", "-t", first}).status, 0);
    ASSERT_EQ(Cabextract(first, tmp, "cabextract"), kSetTree);
    for (const auto &part : kSetNames) {
        const std::string path = tmp / ("set/" + part);
        EXPECT_EQ(CabCheckArchive(path), 1) << part;
        auto [r, got] = Extract(path, tmp, "out-" + part);
        EXPECT_EQ(r.code, 0) << part << ": " << r.err;
        EXPECT_EQ(got, kSetTree) << part;
    }
    // Names as Windows users copy them: the stored case need not be the file's.
    TempDir upper;
    WriteSet(upper / "set", {"X.P1.CAB", "X.P2.CAB", "X.p3.Cab"});
    auto [r, got] = Extract(upper / "set/x.p2.cab", upper, "out");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(got, kSetTree);
}

TEST(Cab32Set, APartMissingOrWrongIsNamedAndNothingIsPlaced) {
    struct Case {
        std::string what;
        std::vector<std::string> stored;
        std::string drop, remove, replace; // the part dropped, one removed, one overwritten
        std::string mentions;
    };
    const std::vector<Case> cases = {
        {"last part missing", kSetNames, "x.p2.cab", "x.p3.cab", "", "x.p3.cab"},
        {"first part missing", kSetNames, "x.p3.cab", "x.p1.cab", "", "x.p1.cab"},
        {"a part that is no cabinet", kSetNames, "x.p1.cab", "", "x.p2.cab", "x.p2.cab"},
        {"a part naming itself",
         {"x.p1.cab", "x.p1.cab", "x.p3.cab"},
         "x.p1.cab",
         "",
         "",
         "circle"},
        {"a name with a folder",
         {"x.p1.cab", "../x.p2.cab", "x.p3.cab"},
         "x.p1.cab",
         "",
         "",
         "../x.p2.cab"},
    };
    for (const auto &c : cases) {
        TempDir tmp;
        WriteSet(tmp / "set", c.stored);
        if (!c.remove.empty()) { // moved out of the set's folder: only that folder counts
            WriteFile(tmp / c.remove, ReadFile(tmp / ("set/" + c.remove)));
            ASSERT_EQ(::unlink((tmp / ("set/" + c.remove)).c_str()), 0);
        }
        if (!c.replace.empty())
            WriteFile(tmp / ("set/" + c.replace), "not a cabinet at all\n");
        auto [r, got] = Extract(tmp / ("set/" + c.drop), tmp, "out");
        EXPECT_EQ(r.code, kit::kCorruptArchive) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(got.empty()) << c.what;
        // The part on its own is still a cabinet.
        EXPECT_EQ(CabCheckArchive(tmp / ("set/" + c.drop)), 1) << c.what;
    }
}

TEST(Cab32Set, DamageInOnePartFailsTheMembersThroughItOnly) {
    TempDir tmp;
    WriteSet(tmp / "set", kSetNames);
    std::string p2 = ReadFile(tmp / "set/x.p2.cab");
    p2[p2.size() - 10] ^= 0x40; // a data byte of its last block: the checksum no longer holds
    WriteFile(tmp / "set/x.p2.cab", p2);
    ASSERT_NE(cabtest::Run({"cabextract", "-q", "-t", tmp / "set/x.p1.cab"}).status, 0);
    auto [r, got] = Extract(tmp / "set/x.p3.cab", tmp, "out");
    EXPECT_EQ(r.code, kit::kCorruptArchive) << r.err;
    EXPECT_NE(r.err.find("span.bin"), std::string::npos) << r.err;
    EXPECT_EQ(got.count("dir/span.bin"), 0u);
    EXPECT_EQ(got.at("a.txt"), "first member");
}

std::string Fixture(const std::string &name) {
    return std::string(CAB_FIXTURES "/") + name;
}

TEST(Cab32Lzx, ExtractsLzxOfOtherMakersAsCabextractDoes) {
    // The 16-bit window failed before with "LZX decompression failed (-25)".
    for (const std::string name :
         {"test_read_format_cab_lzx_16bit.cab", "test_read_format_cab_lzx_e8.cab",
          "test_read_format_cab_lzx_literal_control.cab", "test_fuzz.cab"}) {
        TempDir tmp;
        auto [r, got] = Extract(Fixture(name), tmp, "out");
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
        EXPECT_FALSE(got.empty()) << name;
        EXPECT_EQ(got, Cabextract(Fixture(name), tmp, "theirs")) << name;
    }
    TempDir tmp;
    EXPECT_EQ(Extract(Fixture("test_read_format_cab_lzx_16bit.cab"), tmp, "out").second,
              (Tree{{"lzx16.bin", "ABABABABABABABAB"}}));
    // A set made by another tool: "ones" runs from the first part into the second.
    for (const std::string part : {"p1", "p2"}) {
        TempDir t;
        const std::string path = Fixture("test_read_format_cab_multi." + part + ".cab");
        EXPECT_EQ(CabCheckArchive(path), 1) << part;
        auto [r, got] = Extract(path, t, "out");
        EXPECT_EQ(r.code, 0) << part << ": " << r.err;
        EXPECT_EQ(got, Cabextract(Fixture("test_read_format_cab_multi.p1.cab"), t, "theirs"));
        EXPECT_EQ(got, (Tree{{"ones", std::string(512, '\x01')}})) << part;
    }
}

// Damaged data never come out as a file, whichever check finds the damage.
TEST(Cab32Lzx, DamagedLzxAndMszipDataFailAndPlaceNothing) {
    TempDir tmp;
    // An LZX match reaching before the start of the data (an exit 0 and two bytes of garbage
    // before).
    auto [r, got] = Extract(Fixture("test_read_format_cab_lzx_invalid_history.cab"), tmp, "a");
    EXPECT_EQ(r.code, kit::kCorruptArchive) << r.err;
    EXPECT_NE(r.err.find("LZX"), std::string::npos) << r.err;
    EXPECT_TRUE(got.empty());

    // LZX with a checksum: bytes flipped in its one data block.
    std::string lzx = ReadFile(Fixture("test_fuzz.cab"));
    const size_t data = kit::Le32(lzx, 36); // the first folder's first data block
    for (size_t i = data + 8 + 100; i < data + 8 + 110; ++i)
        lzx[i] = static_cast<char>(lzx[i] ^ 0x5A);
    WriteFile(tmp / "lzx.cab", lzx);
    ASSERT_NE(cabtest::Run({"cabextract", "-q", "-t", tmp / "lzx.cab"}).status, 0);
    std::tie(r, got) = Extract(tmp / "lzx.cab", tmp, "b");
    EXPECT_EQ(r.code, kit::kCorruptArchive) << r.err;
    EXPECT_TRUE(got.empty());

    // MSZIP without checksums whose deflate data are broken: never "repaired" into zeros.
    WriteFile(tmp / "in/a.txt", std::string(5000, 'a') + "end");
    ASSERT_EQ(cabtest::Run({"gcab", "-cz", tmp / "z.cab", "a.txt"}, tmp / "in").status, 0);
    std::string z = ReadFile(tmp / "z.cab");
    const size_t block = kit::Le32(z, 36);
    ASSERT_EQ(z.compare(block + 8, 2, "CK"), 0);
    z.replace(block, 4, std::string(4, '\0')); // no checksum
    z[block + 10] = '\x07';                    // a final deflate block of the reserved type
    WriteFile(tmp / "z.cab", z);
    std::tie(r, got) = Extract(tmp / "z.cab", tmp, "c");
    EXPECT_EQ(r.code, kit::kCorruptArchive) << r.err;
    EXPECT_NE(r.err.find("MSZIP"), std::string::npos) << r.err;
    EXPECT_TRUE(got.empty());
}

// Quantum (refused with 0x205 before), every window the format allows, checked by cabextract.
TEST(Cab32Quantum, ExtractsQuantumOfEveryWindowAndRefusesDamage) {
    std::string text;
    for (int i = 0; i < 5; ++i)
        text += "Quantum packed the setup disks of old. ";
    const std::vector<CraftMember> members = {{"q\\a.txt", text}, {"b.bin", MakeRandom(100, 4)}};
    const Tree want = {{"q/a.txt", text}, {"b.bin", MakeRandom(100, 4)}};
    for (unsigned bits : {10u, 16u, 21u}) {
        TempDir tmp;
        WriteFile(tmp / "q.cab", CraftCabinet(members, CraftMethod::QuantumLiterals, bits));
        ASSERT_EQ(Cabextract(tmp / "q.cab", tmp, "theirs"), want) << bits;
        EXPECT_EQ(CabCheckArchive(tmp / "q.cab"), 1) << bits;
        auto [r, got] = Extract(tmp / "q.cab", tmp, "out");
        EXPECT_EQ(r.code, 0) << bits << ": " << r.err;
        EXPECT_EQ(got, want) << bits;
    }
    TempDir tmp;
    std::string q = CraftCabinet(members, CraftMethod::QuantumLiterals);
    q[q.size() - 20] ^= 0x10;
    WriteFile(tmp / "q.cab", q);
    ASSERT_NE(cabtest::Run({"cabextract", "-q", "-t", tmp / "q.cab"}).status, 0);
    auto [r, got] = Extract(tmp / "q.cab", tmp, "out");
    EXPECT_EQ(r.code, kit::kCorruptArchive) << r.err;
    EXPECT_TRUE(got.empty());
}

// An update reads the old cabinet as extraction does: LZX and Quantum of other makers, any part
// of a set (the whole set is kept, as one cabinet in that part's place; the other parts are
// left as they are), each old member with its date, read-only and executable attributes.
TEST(Cab32Update, KeepsTheMembersOfLzxQuantumAndSetCabinets) {
    std::string text;
    for (int i = 0; i < 5; ++i)
        text += "Quantum packed the setup disks of old. ";
    const std::vector<CraftMember> quantum = {{"q\\a.txt", text, 0x21},        // read-only
                                              {"run.sh", "#!/bin/sh\n", 0x60}, // executable
                                              {"b.bin", MakeRandom(100, 4)}};
    const CraftedSet set = CraftSet(SetMembers(), 3, 1000, 2300, kSetNames);
    struct Case {
        std::string what;
        std::map<std::string, std::string> files;
        std::string cab;
    };
    const std::vector<Case> cases = {
        {"LZX, 2^18 window", {{"l.cab", ReadFile(CAB_FIXTURES "/test_fuzz.cab")}}, "l.cab"},
        {"LZX, 2^15 window",
         {{"w.cab", ReadFile(CAB_FIXTURES "/test_read_format_cab_lzx_16bit.cab")}},
         "w.cab"},
        {"LZX, E8 translation",
         {{"e8.cab", ReadFile(CAB_FIXTURES "/test_read_format_cab_lzx_e8.cab")}},
         "e8.cab"},
        {"Quantum", {{"q.cab", CraftCabinet(quantum, CraftMethod::QuantumLiterals, 16)}}, "q.cab"},
        {"the middle part of a set",
         {{kSetNames[0], set.parts[0]}, {kSetNames[1], set.parts[1]}, {kSetNames[2], set.parts[2]}},
         kSetNames[1]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        for (const auto &[name, bytes] : c.files)
            WriteFile(tmp / ("w/" + name), bytes);
        const std::string cab = tmp / ("w/" + c.cab);
        Tree want = c.files.size() > 1 ? kSetTree : Cabextract(cab, tmp, "before");
        ASSERT_FALSE(want.empty());
        const auto before = RawMembers(cab);
        WriteFile(tmp / "in/new.txt", "new");
        auto r = Cab("-a  " + Q(cab) + " " + Q(tmp / "in/") + " new.txt");
        ASSERT_EQ(r.code, 0) << r.err;
        want["new.txt"] = "new";
        EXPECT_EQ(cabtest::Run({"cabextract", "-q", "-t", cab}).status, 0);
        EXPECT_EQ(Cabextract(cab, tmp, "after"), want);
        const auto after = RawMembers(cab);
        for (const RawMember &old : before) {
            auto kept = std::find_if(after.begin(), after.end(),
                                     [&](const RawMember &m) { return m.name == old.name; });
            ASSERT_NE(kept, after.end()) << old.name;
            EXPECT_EQ(kept->date_time, old.date_time) << old.name;
            EXPECT_EQ(kept->attributes & 0x41, old.attributes & 0x41) << old.name;
        }
        for (const auto &[name, bytes] : c.files) {
            if (name != c.cab) {
                EXPECT_EQ(ReadFile(tmp / ("w/" + name)), bytes) << name;
            }
        }
    }
}

// An old cabinet that cannot be read whole is not updated: 0x402, left byte for byte as it
// was, and nothing of the members read so far is left beside it.
TEST(Cab32Update, ADamagedOldCabinetIsLeftAsItWas) {
    const std::vector<CraftMember> members = {{"a.txt", "kept"}, {"b.bin", MakeRandom(200, 5)}};
    std::string quantum = CraftCabinet(members, CraftMethod::QuantumLiterals);
    quantum[quantum.size() - 20] ^= 0x10;
    const CraftedSet set = CraftSet(SetMembers(), 3, 1000, 2300, kSetNames);
    struct Case {
        std::string what;
        std::map<std::string, std::string> files;
        std::string cab;
    };
    const std::vector<Case> cases = {
        {"LZX reaching before its data",
         {{"l.cab", ReadFile(CAB_FIXTURES "/test_read_format_cab_lzx_invalid_history.cab")}},
         "l.cab"},
        {"Quantum data damaged", {{"q.cab", quantum}}, "q.cab"},
        {"a part of its set missing",
         {{kSetNames[0], set.parts[0]}, {kSetNames[1], set.parts[1]}},
         kSetNames[0]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        for (const auto &[name, bytes] : c.files)
            WriteFile(tmp / ("w/" + name), bytes);
        WriteFile(tmp / "w/new.txt", "new");
        const std::string cab = tmp / ("w/" + c.cab);
        auto r = Cab("-a  " + Q(cab) + " " + Q(tmp / "w/") + " new.txt");
        EXPECT_EQ(r.code, kit::kUpdateFailed) << r.err;
        EXPECT_NE(r.err.find("cannot be read for the update"), std::string::npos) << r.err;
        for (const auto &[name, bytes] : c.files)
            EXPECT_EQ(ReadFile(tmp / ("w/" + name)), bytes) << name;
        EXPECT_EQ(ListDir(tmp / "w").size(), c.files.size() + 1);
    }
}

} // namespace
