// Our bzip2 block decoder against files made by bzip2 and lbzip2, and against libbz2 on
// damaged data: the same bytes where libbz2 reads a file, a clean error where it does not.
#include <bzlib.h>

#include <random>
#include <string>
#include <vector>

#include "archiver_test_kit.h"
#include "kit_bzip2_decode.h"
#include "kit_parallel_bzip2.h"

namespace {

using archtest::Quote;
using archtest::ReadFile;
using archtest::Sh;
using archtest::TempDir;
using archtest::WriteFile;

using archtest::MakeRandom;
using archtest::MakeText;

// Bytes of a geometric spread: a few values common, most rare, so that codes run past ten bits.
std::string Skewed(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::geometric_distribution<int> geo(0.08);
    std::string out(n, '\0');
    for (char &c : out)
        c = static_cast<char>(std::min(geo(rng), 255));
    return out;
}

struct Input {
    const char *name;
    std::string bytes;
};

std::vector<Input> Inputs() {
    std::string runs;
    for (int n : {1, 3, 4, 5, 8, 258, 259, 260, 1000, 4})
        runs += std::string(static_cast<size_t>(n), static_cast<char>('a' + n % 26)) + "x";
    std::string every;
    for (int r = 0; r < 64; ++r)
        for (int b = 0; b < 256; ++b)
            every.push_back(static_cast<char>(b));
    return {
        {"one byte", "a"},
        {"four equal bytes at the end", "abcdddd"},
        {"runs around the run-length limits", runs},
        {"one byte value, 3 MB", std::string(3 << 20, '\xff')},
        {"every byte value in turn", every},
        {"random bytes", MakeRandom(700000, 1)},
        {"skewed bytes (codes past ten bits)", Skewed(1500000, 2)},
        {"text of several blocks", MakeText(2500000, 1)},
    };
}

std::string Decode(const std::string &file, unsigned threads) {
    std::string out;
    kit::DecodeBzip2Parallel(reinterpret_cast<const unsigned char *>(file.data()), file.size(),
                             threads, [&](const char *d, size_t n) { out.append(d, n); });
    return out;
}

TEST(Bzip2Decoder, FilesFromBzip2AndLbzip2DecodeExactly) {
    TempDir dir;
    for (const Input &in : Inputs()) {
        WriteFile(dir / "in", in.bytes);
        for (const char *tool : {"bzip2 -9", "bzip2 -1", "lbzip2 -9 -n2"}) {
            SCOPED_TRACE(std::string(in.name) + ", " + tool);
            ASSERT_EQ(
                Sh(std::string(tool) + " -c " + Quote(dir / "in") + " > " + Quote(dir / "x.bz2"))
                    .status,
                0);
            std::string file = ReadFile(dir / "x.bz2");
            for (unsigned threads : {1u, 4u})
                EXPECT_TRUE(Decode(file, threads) == in.bytes) << threads << " threads";
        }
    }
}

// Each block on its own, with one decoder reused across blocks of different levels: the CRC
// it reports is the one stored, and the bytes are the block's.
TEST(Bzip2Decoder, OneDecoderReadsBlockAfterBlock) {
    TempDir dir;
    kit::Bzip2BlockDecoder decoder;
    for (const char *level : {"-9", "-1", "-5"}) {
        std::string in = MakeText(1200000, 2) + Skewed(300000, 3);
        WriteFile(dir / "in", in);
        ASSERT_EQ(Sh(std::string("bzip2 ") + level + " -c " + Quote(dir / "in") + " > " +
                     Quote(dir / "x.bz2"))
                      .status,
                  0);
        std::string file = ReadFile(dir / "x.bz2");
        auto *p = reinterpret_cast<const unsigned char *>(file.data());
        kit::Bzip2Layout layout = kit::FindBzip2Blocks(p, file.size());
        std::string out;
        for (const kit::Bzip2BlockSpan &b : layout.blocks) {
            uint32_t crc = 0;
            ASSERT_TRUE(decoder.Decode(p, file.size(), b.beginBit, b.endBit, b.level, out, crc));
            uint32_t stored = 0;
            for (int i = 0; i < 32; ++i) {
                uint64_t bit = b.beginBit + 48 + static_cast<uint64_t>(i);
                stored = stored << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1);
            }
            EXPECT_EQ(crc, stored);
        }
        EXPECT_TRUE(out == in) << level;
        // A span that ends a bit early or late is refused: its block does not end there.
        const kit::Bzip2BlockSpan &b = layout.blocks[0];
        for (int64_t shift : {-1, 1}) {
            std::string part;
            uint32_t crc = 0;
            EXPECT_THROW(decoder.Decode(p, file.size(), b.beginBit,
                                        b.endBit + static_cast<uint64_t>(shift), b.level, part,
                                        crc),
                         kit::Bzip2Error);
        }
    }
}

// bzip2 0.9.0 and before could write randomised blocks; a reader undoes that with a table of
// positions, the first of them past byte 600. Our decoder leaves such a block to libbz2, and a
// short one (the flag set by hand, the bytes unchanged by it) must read back whole.
TEST(Bzip2Decoder, RandomisedBlockIsReadThroughLibbz2) {
    std::string in = MakeText(500, 3);
    std::string file(2000, '\0');
    unsigned n = static_cast<unsigned>(file.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(file.data(), &n, in.data(), static_cast<unsigned>(in.size()),
                                       9, 0, 0),
              BZ_OK);
    file.resize(n);
    const size_t flag = 32 + 48 + 32; // after the stream header, the block magic and its CRC
    file[flag / 8] = static_cast<char>(file[flag / 8] | (0x80 >> (flag % 8)));
    kit::Bzip2BlockDecoder decoder;
    auto *p = reinterpret_cast<const unsigned char *>(file.data());
    kit::Bzip2Layout layout = kit::FindBzip2Blocks(p, file.size());
    std::string out;
    uint32_t crc = 0;
    EXPECT_FALSE(decoder.Decode(p, file.size(), layout.blocks[0].beginBit, layout.blocks[0].endBit,
                                9, out, crc));
    EXPECT_TRUE(out.empty());
    for (unsigned threads : {1u, 2u})
        EXPECT_TRUE(Decode(file, threads) == in) << threads << " threads";
}

bool Reference(const std::string &file, std::string &out) {
    out.assign(8 << 20, '\0');
    unsigned n = static_cast<unsigned>(out.size());
    int r = BZ2_bzBuffToBuffDecompress(out.data(), &n, const_cast<char *>(file.data()),
                                       static_cast<unsigned>(file.size()), 0, 0);
    out.resize(n);
    return r == BZ_OK;
}

// Every single-bit flip in the block's first 300 bytes (its header, tables, selectors and
// first symbols) and a spread of them past it, decoded by our decoder alone: where libbz2 reads
// the file, we give its bytes; where it does not, we throw a Bzip2Error; never anything else.
TEST(Bzip2Decoder, DamageIsAnErrorWhereLibbz2FindsItToo) {
    std::string in = MakeText(40000, 4) + Skewed(3000, 4) + std::string(600, 'z');
    std::string file(in.size() * 2 + 600, '\0');
    unsigned n = static_cast<unsigned>(file.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(file.data(), &n, in.data(), static_cast<unsigned>(in.size()),
                                       9, 0, 0),
              BZ_OK);
    file.resize(n);
    auto *p = reinterpret_cast<const unsigned char *>(file.data());
    kit::Bzip2Layout layout = kit::FindBzip2Blocks(p, file.size());
    ASSERT_EQ(layout.blocks.size(), 1u);
    const kit::Bzip2BlockSpan span = layout.blocks[0];
    std::vector<uint64_t> bits;
    for (uint64_t bit = span.beginBit + 48; bit < std::min<uint64_t>(span.endBit, 8 * 300); ++bit)
        bits.push_back(bit);
    for (uint64_t bit = 8 * 300; bit < span.endBit; bit += 61)
        bits.push_back(bit);
    kit::Bzip2BlockDecoder decoder;
    int accepted = 0;
    for (uint64_t bit : bits) {
        std::string bad = file;
        bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (0x80 >> (bit % 8)));
        std::string want, got;
        bool ok = Reference(bad, want);
        bool ours = false;
        try {
            uint32_t crc = 0;
            ours = decoder.Decode(reinterpret_cast<const unsigned char *>(bad.data()), bad.size(),
                                  span.beginBit, span.endBit, span.level, got, crc);
        } catch (const kit::Bzip2Error &) {
        }
        ASSERT_EQ(ours, ok) << "bit " << bit;
        if (ok) {
            ASSERT_TRUE(got == want) << "bit " << bit;
            ++accepted;
        }
    }
    // Flips in a table no group uses change nothing; nearly all others are damage.
    EXPECT_LT(accepted, static_cast<int>(bits.size() / 10));
}

} // namespace
