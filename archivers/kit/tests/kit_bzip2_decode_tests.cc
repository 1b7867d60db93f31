// Our bzip2 block decoder against files made by bzip2 and lbzip2, and against libbz2 on
// damaged data: the same bytes where libbz2 reads a file, a clean error where it does not.
#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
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

// `in` as libbz2 compresses it (level 9, one stream); empty when libbz2 fails.
std::string Libbz2(const std::string &in) {
    std::string file(in.size() * 2 + 600, '\0');
    unsigned n = static_cast<unsigned>(file.size());
    if (BZ2_bzBuffToBuffCompress(file.data(), &n, const_cast<char *>(in.data()),
                                 static_cast<unsigned>(in.size()), 9, 0, 0) != BZ_OK)
        return "";
    file.resize(n);
    return file;
}

// Sets the randomised flag of a one-block file's block (after the stream header, the block
// magic and its CRC), the bytes left as they are.
void SetRandomised(std::string &file) {
    const size_t flag = 32 + 48 + 32;
    file[flag / 8] = static_cast<char>(file[flag / 8] | (0x80 >> (flag % 8)));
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
            ASSERT_EQ(decoder.Decode(p, file.size(), b.beginBit, b.endBit, b.level, out, crc),
                      kit::Bzip2BlockDecoder::Result::kBytes);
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
    std::string file = Libbz2(in);
    ASSERT_FALSE(file.empty());
    SetRandomised(file);
    kit::Bzip2BlockDecoder decoder;
    auto *p = reinterpret_cast<const unsigned char *>(file.data());
    kit::Bzip2Layout layout = kit::FindBzip2Blocks(p, file.size());
    std::string out;
    uint32_t crc = 0;
    EXPECT_EQ(decoder.Decode(p, file.size(), layout.blocks[0].beginBit, layout.blocks[0].endBit, 9,
                             out, crc),
              kit::Bzip2BlockDecoder::Result::kRandomised);
    EXPECT_TRUE(out.empty());
    for (unsigned threads : {1u, 2u})
        EXPECT_TRUE(Decode(file, threads) == in) << threads << " threads";
}

// The same with runs: 300 bytes before the run-length step, 13,000 after. Kept to 4 KiB, the
// block is checked through libbz2 and decoded by it again as it is handed on.
TEST(Bzip2Decoder, RandomisedBlockOfRunsIsHandedOnThroughLibbz2Again) {
    std::string in;
    for (int i = 0; i < 50; ++i)
        in += std::string(259, static_cast<char>('a' + i % 26)) + "x";
    std::string file = Libbz2(in);
    ASSERT_FALSE(file.empty());
    SetRandomised(file);
    auto *p = reinterpret_cast<const unsigned char *>(file.data());
    kit::Bzip2Layout layout = kit::FindBzip2Blocks(p, file.size());
    ASSERT_EQ(layout.blocks.size(), 1u);
    for (size_t most : {size_t{4096}, size_t{1} << 20}) {
        uint32_t crc = 0;
        kit::Bzip2Decoded block =
            kit::DecodeBzip2Block(p, file.size(), layout.blocks[0], &crc, most);
        EXPECT_EQ(block.form, most == 4096 ? kit::Bzip2Decoded::Form::kStream
                                           : kit::Bzip2Decoded::Form::kBytes);
        std::string out;
        kit::HandOnBzip2Block(block, p, file.size(), layout.blocks[0],
                              [&](const char *d, size_t k) { out.append(d, k); });
        EXPECT_TRUE(out == in) << most;
    }
}

// Runs of one byte: a block of 900 kB may decode to 45 MB. Such bytes are handed on in pieces
// of at most 1 MiB, made anew from what the block decodes to before its run-length step, and
// they must come out whole and in order across blocks and streams: a stream of one byte, a run
// that starts in one block and ends in the next between text, and small blocks (level 1) of
// runs, in one file of three streams.
TEST(Bzip2Decoder, RunBombsAreHandedOnExactlyInPiecesOfAtMostOneMiB) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> streams = {
        {"bzip2 -9", std::string(64 << 20, 'a')},
        {"bzip2 -9",
         MakeText(300000, 5) + std::string(40 << 20, '\0') + MakeText(300000, 6) + "zzzz"},
        {"bzip2 -1", std::string((12 << 20) + 3, '\xff') + "end"},
    };
    std::string file, in;
    for (size_t i = 0; i < streams.size(); ++i) {
        WriteFile(dir / "in", streams[i].second);
        ASSERT_EQ(
            Sh(streams[i].first + " -c " + Quote(dir / "in") + " > " + Quote(dir / "x.bz2")).status,
            0);
        file += ReadFile(dir / "x.bz2");
        in += streams[i].second;
    }
    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        size_t at = 0, largest = 0;
        bool same = true;
        kit::DecodeBzip2Parallel(reinterpret_cast<const unsigned char *>(file.data()), file.size(),
                                 threads, [&](const char *d, size_t n) {
                                     same = same && n <= in.size() - at &&
                                            std::memcmp(in.data() + at, d, n) == 0;
                                     at += n;
                                     largest = std::max(largest, n);
                                 });
        EXPECT_TRUE(same);
        EXPECT_EQ(at, in.size());
        EXPECT_LE(largest, size_t{1} << 20);
    }

    // A block of runs is checked before any of its bytes are handed on: with the second
    // block's stored CRC wrong, what is handed on is the first block, no more.
    std::string bad = file;
    auto *p = reinterpret_cast<const unsigned char *>(bad.data());
    kit::Bzip2Layout layout = kit::FindBzip2Blocks(p, bad.size());
    ASSERT_GE(layout.blocks.size(), 2u);
    uint32_t crc = 0;
    kit::Bzip2Decoded first = kit::DecodeBzip2Block(p, bad.size(), layout.blocks[0], &crc, 4096);
    EXPECT_EQ(first.form, kit::Bzip2Decoded::Form::kRuns);
    EXPECT_LE(first.bytes.size(), 900000u);
    size_t firstSize = 0;
    kit::HandOnBzip2Block(first, p, bad.size(), layout.blocks[0],
                          [&](const char *, size_t n) { firstSize += n; });
    EXPECT_GT(firstSize, 40u << 20);
    const uint64_t crcBit = layout.blocks[1].beginBit + 48 + 7;
    bad[crcBit / 8] = static_cast<char>(bad[crcBit / 8] ^ (0x80 >> (crcBit % 8)));
    size_t handedOn = 0;
    EXPECT_THROW(
        kit::DecodeBzip2Parallel(p, bad.size(), 4, [&](const char *, size_t n) { handedOn += n; }),
        kit::Bzip2Error);
    EXPECT_EQ(handedOn, firstSize);
}

// Bits appended at any bit position, most significant first.
struct BitWriter {
    std::string bytes;
    uint64_t bits = 0;
    void Put(uint64_t v, int count) {
        for (int i = count - 1; i >= 0; --i, ++bits) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() = static_cast<char>(bytes.back() | (0x80 >> (bits % 8)));
        }
    }
    void Copy(const std::string &from, uint64_t begin, uint64_t end) {
        for (uint64_t b = begin; b < end; ++b)
            Put((static_cast<unsigned char>(from[b / 8]) >> (7 - b % 8)) & 1, 1);
    }
};

uint32_t BitsAt(const std::string &from, uint64_t bit, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++bit)
        v = v << 1 | ((static_cast<unsigned char>(from[bit / 8]) >> (7 - bit % 8)) & 1);
    return v;
}

std::string Libbz2(const std::string &in, int level) {
    std::string file(in.size() + 600, '\0');
    unsigned n = static_cast<unsigned>(file.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(file.data(), &n, const_cast<char *>(in.data()),
                                       static_cast<unsigned>(in.size()), level, 0, 0),
              BZ_OK);
    file.resize(n);
    return file;
}

// Tiny inputs: each byte value alone, and a few short lines, each compressed on its own.
std::vector<std::string> TinyInputs() {
    std::vector<std::string> inputs;
    inputs.reserve(256 + 64);
    for (int b = 0; b < 256; ++b)
        inputs.emplace_back(1, static_cast<char>(b));
    for (int i = 0; i < 64; ++i)
        inputs.push_back("line " + std::to_string(i * 7919) + std::string(i % 5, ' ') + "\n");
    return inputs;
}

// The search hands its finds on a window at a time and what has been handed on is forgotten,
// so that a file of streams or blocks by the hundred thousand is read in bounded memory: it
// must still come out exactly. 200,000 streams, most of them empty (14 bytes each), the rest
// of one byte or one line; then one stream of 100,000 small blocks at every bit alignment
// (spliced from those tiny streams), its CRC combined over them all. bzip2 reads both too.
TEST(Bzip2Decoder, FilesOfVeryManyStreamsOrBlocksDecodeExactly) {
    TempDir dir;
    const std::vector<std::string> inputs = TinyInputs();
    std::vector<std::string> streams;
    std::vector<kit::Bzip2BlockSpan> spans;
    for (const std::string &in : inputs) {
        streams.push_back(Libbz2(in, 1));
        const kit::Bzip2Layout layout = kit::FindBzip2Blocks(
            reinterpret_cast<const unsigned char *>(streams.back().data()), streams.back().size());
        ASSERT_EQ(layout.blocks.size(), 1u);
        spans.push_back(layout.blocks[0]);
    }
    const std::string empty("BZh9\x17\x72\x45\x38\x50\x90\0\0\0\0", 14);
    ASSERT_EQ(Libbz2("", 9), empty);

    std::mt19937 rng(11);
    std::string manyStreams, manyStreamsOut;
    for (int i = 0; i < 200000; ++i) {
        if (rng() % 4 != 0) {
            manyStreams += empty;
            continue;
        }
        const size_t k = rng() % inputs.size();
        manyStreams += streams[k];
        manyStreamsOut += inputs[k];
    }
    manyStreams += streams.back();
    manyStreamsOut += inputs.back();

    BitWriter w;
    for (char c : std::string("BZh9"))
        w.Put(static_cast<unsigned char>(c), 8);
    uint32_t combined = 0;
    std::string manyBlocksOut;
    for (int i = 0; i < 100000; ++i) {
        const size_t k = rng() % inputs.size();
        const std::string &s = streams[k];
        const kit::Bzip2BlockSpan &b = spans[k];
        w.Copy(s, b.beginBit, b.endBit);
        const uint32_t crc = BitsAt(s, b.beginBit + 48, 32);
        combined = ((combined << 1) | (combined >> 31)) ^ crc;
        manyBlocksOut += inputs[k];
    }
    w.Put(0x177245385090ULL, 48);
    w.Put(combined, 32);
    std::string manyBlocks = w.bytes;

    for (const auto &[name, file, want] :
         {std::tuple{"200,000 streams", &manyStreams, &manyStreamsOut},
          std::tuple{"100,000 blocks", &manyBlocks, &manyBlocksOut}}) {
        SCOPED_TRACE(name);
        WriteFile(dir / "x.bz2", *file);
        WriteFile(dir / "want", *want);
        EXPECT_EQ(
            Sh("bzip2 -dc " + Quote(dir / "x.bz2") + " | cmp - " + Quote(dir / "want")).status, 0);
        for (unsigned threads : {1u, 4u})
            EXPECT_TRUE(Decode(*file, threads) == *want) << threads << " threads";
    }
    // A stream among them whose stored CRC is wrong is an error: an empty one halfway; the last
    // one, of one block, before that block is handed on.
    std::string bad = manyStreams;
    const size_t emptyCrc = bad.find(empty, bad.size() / 2) + 10;
    bad[emptyCrc] = static_cast<char>(bad[emptyCrc] ^ 1);
    EXPECT_THROW(Decode(bad, 4), kit::Bzip2Error);
    bad = manyStreams;
    bad[bad.size() - 2] = static_cast<char>(bad[bad.size() - 2] ^ 1);
    size_t handedOn = 0;
    EXPECT_THROW(kit::DecodeBzip2Parallel(reinterpret_cast<const unsigned char *>(bad.data()),
                                          bad.size(), 4,
                                          [&](const char *, size_t n) { handedOn += n; }),
                 kit::Bzip2Error);
    EXPECT_EQ(handedOn, manyStreamsOut.size() - inputs.back().size());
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
    const std::string file = Libbz2(in);
    ASSERT_FALSE(file.empty());
    auto *p = reinterpret_cast<const unsigned char *>(file.data());
    kit::Bzip2Layout layout = kit::FindBzip2Blocks(p, file.size());
    ASSERT_EQ(layout.blocks.size(), 1u);
    const kit::Bzip2BlockSpan span = layout.blocks[0];
    std::vector<uint64_t> bits;
    for (uint64_t bit = span.beginBit + 48;
         bit < std::min<uint64_t>(span.endBit, uint64_t{8} * 300); ++bit)
        bits.push_back(bit);
    for (uint64_t bit = uint64_t{8} * 300; bit < span.endBit; bit += 61)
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
                                  span.beginBit, span.endBit, span.level, got,
                                  crc) == kit::Bzip2BlockDecoder::Result::kBytes;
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
