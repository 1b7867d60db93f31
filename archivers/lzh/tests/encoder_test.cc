// Unit tests of the encoder's parts: checksum, code lengths, and the header
// bytes that decoders rely on.
#include "crc16.h"
#include "huffman.h"
#include "lzh_header.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace brenvik::lzh {
namespace {

// Each length adds its share of the code space in units of 2^-kMaxCodeLength, which keeps the sum
// an exact integer. A complete prefix code totals 1 << kMaxCodeLength: lengths 1, 2, 2 give a half
// and two quarters. Zero marks an unused symbol and adds nothing, so a sum of 0 means that no
// symbol has a code.
uint64_t KraftSum(const std::vector<uint8_t> &lengths) {
    uint64_t sum = 0;
    for (uint8_t len : lengths)
        if (len)
            sum += uint64_t{1} << (kMaxCodeLength - len);
    return sum;
}

TEST(Crc16, CheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(ComputeCrc16(reinterpret_cast<const uint8_t *>(text.data()), text.size()), 0xBB3D);
    // Feeding the text as 4 and then 5 bytes must give the one-call value, so the state has to
    // carry over between updates.
    Crc16 split;
    split.Update(reinterpret_cast<const uint8_t *>(text.data()), 4);
    split.Update(reinterpret_cast<const uint8_t *>(text.data()) + 4, 5);
    EXPECT_EQ(split.Value(), 0xBB3D);
}

TEST(CodeLengths, NoneOrOneSymbolLeavesTheSingleForm) {
    std::vector<uint32_t> freq(19, 0);
    // The lengths start at 9, so the zero sum below also proves that the builder clears entries
    // for unused symbols.
    std::vector<uint8_t> len(19, 9);
    EXPECT_EQ(BuildCodeLengths(freq.data(), 19, 16, len.data()), 0);
    EXPECT_EQ(KraftSum(len), 0u);
    freq[7] = 1000;
    EXPECT_EQ(BuildCodeLengths(freq.data(), 19, 16, len.data()), 1);
    EXPECT_EQ(KraftSum(len), 0u) << "a lone symbol must not get a 1-bit code";
}

// Tables that an unlimited Huffman code would make deeper than 16 bits, and
// ordinary ones: every result must be complete and within the limit.
TEST(CodeLengths, CompleteAndLimited) {
    struct Case {
        const char *name;
        std::vector<uint32_t> freq;
    };
    std::vector<Case> cases;
    std::vector<uint32_t> fib(510, 0);
    // Each further Fibonacci weight adds a level to the Huffman tree, so these 40 symbols would
    // reach 39 bits without a limit. The other 470 stay at zero and must get no code.
    fib[0] = fib[1] = 1;
    for (int i = 2; i < 40; ++i)
        fib[i] = fib[i - 1] + fib[i - 2];
    cases.push_back({"fibonacci", fib});
    cases.push_back({"two", {5, 0, 0, 1}});
    cases.push_back({"flat 510", std::vector<uint32_t>(510, 3)});
    std::vector<uint32_t> skew(510, 1);
    skew[0] = 1u << 30;
    cases.push_back({"one huge", skew});
    for (const Case &c : cases) {
        const int n = static_cast<int>(c.freq.size());
        std::vector<uint8_t> len(n);
        const int used = BuildCodeLengths(c.freq.data(), n, kMaxCodeLength, len.data());
        EXPECT_GE(used, 2) << c.name;
        // Equality catches both faults: a larger sum means codes that collide, a smaller one bit
        // patterns that decode to nothing.
        EXPECT_EQ(KraftSum(len), uint64_t{1} << kMaxCodeLength) << c.name;
        for (int i = 0; i < n; ++i) {
            EXPECT_LE(len[i], kMaxCodeLength) << c.name;
            EXPECT_EQ(len[i] != 0, c.freq[i] != 0) << c.name << " symbol " << i;
        }
    }
    std::vector<uint8_t> len(510);
    BuildCodeLengths(fib.data(), 510, kMaxCodeLength, len.data());
    EXPECT_EQ(len[0], kMaxCodeLength) << "the rarest symbols sit at the limit";
}

TEST(CodeLengths, CanonicalCodes) {
    // Codes go out by length, then by symbol index. Symbol 1 takes 0; the next code, one bit
    // longer, is (0 + 1) << 1 = 10; then (10 + 1) << 1 = 110 goes to symbol 2 and 111 to symbol 3.
    const std::vector<uint8_t> len = {2, 1, 3, 3, 0};
    std::vector<uint16_t> code(len.size());
    BuildCanonicalCodes(len.data(), 5, code.data());
    EXPECT_EQ(code[1], 0b0);
    EXPECT_EQ(code[0], 0b10);
    EXPECT_EQ(code[2], 0b110);
    EXPECT_EQ(code[3], 0b111);
}

uint16_t Get16(const std::vector<uint8_t> &v, size_t at) {
    return v[at] | (v[at + 1] << 8);
}

TEST(Level2Header, LayoutCrcAndPadding) {
    // Name lengths around the one that would make the size end in 0x00.
    for (size_t name_len = 180; name_len < 240; ++name_len) {
        MemberHeader h;
        h.name = EncodeMemberName("d/" + std::string(name_len, 'a'), false);
        h.packed_size = 10;
        h.original_size = 20;
        h.unix_mode = 0100644;
        const std::vector<uint8_t> v = BuildLevel2Header(h);
        ASSERT_EQ(Get16(v, 0), v.size());
        // A zero first byte marks the end of an archive, and here that byte is the low half of the
        // size, so a size of 256 would hide the member.
        EXPECT_NE(v.size() & 0xFF, 0u) << name_len;
        // The size (2 bytes), method (5), two data sizes and time (4 each) come first, which puts
        // the attribute at 19 and the level at 20.
        EXPECT_EQ(v[19], 0x20);
        EXPECT_EQ(v[20], 2);
        EXPECT_EQ(std::string(v.begin() + 2, v.begin() + 7), "-lh5-");
        // The first extension is the header CRC, computed over the whole
        // header with its own field as zero.
        ASSERT_EQ(v[26], 0x00);
        std::vector<uint8_t> zeroed = v;
        zeroed[27] = zeroed[28] = 0;
        EXPECT_EQ(Get16(v, 27), ComputeCrc16(zeroed.data(), zeroed.size()));
    }
}

TEST(MemberName, CodepageChoiceAndSeparators) {
    EncodedName sjis = EncodeMemberName("日本/語.txt", false);
    EXPECT_EQ(sjis.codepage, kCodepageShiftJis);
    EXPECT_EQ(sjis.dir, "\x93\xFA\x96\x7B\xFF");
    EXPECT_EQ(sjis.name, "\x8C\xEA.txt");

    // U+301C goes to 932 but comes back as U+FF5E: kept in UTF-8.
    EncodedName wave = EncodeMemberName("a\xE3\x80\x9C.txt", false);
    EXPECT_EQ(wave.codepage, kCodepageUtf8);
    // One code page covers the whole path, so the é in the folder decides for the plain name too.
    EncodedName accent = EncodeMemberName("caf\xC3\xA9/x", false);
    EXPECT_EQ(accent.codepage, kCodepageUtf8);
    EXPECT_EQ(accent.dir, "caf\xC3\xA9\xFF");

    EncodedName dir = EncodeMemberName("a/b/c/", true);
    // The literal is split because b and c are hex digits and would be read as part of the \xFF
    // escape.
    EXPECT_EQ(dir.dir, "a\xFF"
                       "b\xFF"
                       "c\xFF");
    EXPECT_EQ(dir.name, "");

    EncodedName link = EncodeMemberName("a/l", false, "../t/x");
    // Only the member's own path is split at its slashes; the link target keeps them.
    EXPECT_EQ(link.dir, "a\xFF");
    EXPECT_EQ(link.name, "l|../t/x");
}

} // namespace
} // namespace brenvik::lzh
