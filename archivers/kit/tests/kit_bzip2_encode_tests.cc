// Our bzip2 encoder over the inputs that stress its steps (runs at the run-length limits, the
// block-full edge, periodic blocks whose rotations tie, repeats longer than the wrap copy),
// read back by bzip2, lbzip2 and Python's bz2; and the same inputs as TBZ members made by the
// real tar32.so, the same bytes for 1, 2 and 8 threads, read by bzip2, bsdtar and tarfile.
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "archiver_test_kit.h"
#include "kit_bzip2_encode.h"
#include "kit_parallel_bzip2.h"

namespace {

using archtest::Quote;
using archtest::ReadFile;
using archtest::Sh;
using archtest::TempDir;
using archtest::WriteFile;

std::string Text(size_t n) {
    std::mt19937 rng(5);
    std::string out;
    while (out.size() < n) {
        out += "line " + std::to_string(rng() % 5000) + " of the log, ";
        out += rng() % 3 ? "nothing new\n" : "all well\n";
    }
    out.resize(n);
    return out;
}

std::string Repeat(const std::string &unit, size_t n) {
    std::string out;
    while (out.size() < n)
        out += unit;
    out.resize(n);
    return out;
}

struct Case {
    std::string name, data;
};

std::vector<Case> Cases() {
    const size_t piece = kit::kBzip2Piece;
    std::string all256;
    for (int b = 0; b < 256; ++b)
        all256.push_back(static_cast<char>(b));
    // Runs of exactly four grow by a quarter in the run-length step: one piece fills two blocks.
    std::string fours;
    for (size_t i = 0; fours.size() < piece; ++i)
        fours += std::string(4, static_cast<char>('a' + i % 26));
    fours.resize(piece);
    std::vector<Case> cases = {
        {"empty", ""},
        {"one byte", "x"},
        {"all byte values", all256},
        {"random", archtest::MakeRandom(piece + 100000, 1)},
        {"text", Text(2 * piece + 5)},
        {"text, piece less one", Text(piece - 1)},
        {"text, one piece", Text(piece)},
        {"text, piece and one", Text(piece + 1)},
        {"abab", Repeat("ab", 100001)},
        {"one 7-byte pattern, a whole block", Repeat("abcdefg", piece)},
        {"one byte, a whole block", std::string(piece, 'z')},
        {"runs of four, a whole piece", fours},
        // A block of period 200 kB: rotations tie, three by three.
        {"a long period", Repeat(archtest::MakeRandom(200000, 2), 600000)},
        // The last rotation ("x" P "a" ...) and the one at the first "x" ("x" P "z" ...)
        // agree far beyond the copy of the block's start: suffix order puts them wrong, so
        // the doubled block is sorted.
        {"a repeat beyond the wrap copy",
         [] {
             std::string p = archtest::MakeRandom(10000, 3);
             return p + "zx" + p + "ax";
         }()},
    };
    for (size_t run : {3, 4, 5, 255, 256, 1000})
        cases.push_back({"run of " + std::to_string(run),
                         "<" + std::string(run, 'r') + ">" + std::string(run, '\0')});
    return cases;
}

TEST(Bzip2Encoder, TableOfInputsDecodesExactlyWithTheTools) {
    TempDir dir;
    std::vector<Case> cases = Cases();
    std::string pairs;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string out;
        kit::EncodeBzip2Stream(reinterpret_cast<const unsigned char *>(cases[i].data.data()),
                               cases[i].data.size(), out);
        std::string in = dir / ("in" + std::to_string(i)), bz = in + ".bz2";
        WriteFile(in, cases[i].data);
        WriteFile(bz, out);
        EXPECT_EQ(Sh("bzip2 -t " + Quote(bz)).status, 0);
        EXPECT_EQ(Sh("lbzip2 -dc " + Quote(bz) + " | cmp - " + Quote(in)).status, 0);
        pairs += " " + Quote(bz) + " " + Quote(in);
    }
    auto py = archtest::Python(dir.path(), R"(
import bz2, sys
a = sys.argv[1:]
bad = [a[i] for i in range(0, len(a), 2)
       if bz2.decompress(open(a[i], 'rb').read()) != open(a[i + 1], 'rb').read()]
print(' '.join(bad), end='')
)",
                               pairs);
    EXPECT_EQ(py.status, 0);
    EXPECT_EQ(py.out, "");
}

// Pieces encoded apart and joined make ONE stream (a container holding one bzip2 stream per
// member needs that): each input cut into pieces of uneven sizes, so that pieces end at every
// bit position; the joined stream holds one stream of all their blocks, which our decoder
// (its stream CRC checked) and bzip2 read back.
TEST(Bzip2Encoder, PiecesJoinIntoOneStreamThatTheToolsRead) {
    TempDir dir;
    std::vector<Case> cases = Cases();
    cases.push_back({"text, several pieces", Text(3 * kit::kBzip2Piece + 12345)});
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string &data = cases[i].data;
        const auto *p = reinterpret_cast<const unsigned char *>(data.data());
        std::string joined;
        kit::Bzip2Joiner joiner([&](const char *d, size_t n) { joined.append(d, n); });
        uint32_t blocks = 0;
        for (size_t at = 0, k = 0; at < data.size(); ++k) {
            const size_t n =
                std::min(data.size() - at, k % 2 ? size_t{1} + k * 7919 : kit::kBzip2Piece);
            const kit::Bzip2Bits bits = kit::EncodeBzip2Blocks(p + at, n);
            blocks += bits.blocks;
            joiner.Append(bits);
            at += n;
        }
        joiner.Finish();
        const kit::Bzip2Layout layout = kit::FindBzip2Blocks(
            reinterpret_cast<const unsigned char *>(joined.data()), joined.size());
        // One stream: only its last block ends one, and the stream's end fills the data.
        ASSERT_EQ(layout.blocks.size(), blocks);
        for (size_t b = 0; b < layout.blocks.size(); ++b)
            EXPECT_EQ(layout.blocks[b].last, b + 1 == layout.blocks.size());
        if (!layout.blocks.empty()) {
            EXPECT_EQ((layout.blocks.back().endBit + 48 + 32 + 7) / 8, joined.size());
        }
        std::string back;
        kit::DecodeBzip2Parallel(reinterpret_cast<const unsigned char *>(joined.data()),
                                 joined.size(), 2,
                                 [&](const char *d, size_t n) { back.append(d, n); });
        EXPECT_TRUE(back == data);
        const std::string in = dir / ("in" + std::to_string(i)), bz = in + ".bz2";
        WriteFile(in, data);
        WriteFile(bz, joined);
        EXPECT_EQ(Sh("bzip2 -dc " + Quote(bz) + " | cmp - " + Quote(in)).status, 0);
    }
}

TEST(Bzip2Encoder, TbzOfEachInputIsTheSameForAnyThreadCountAndReadersTakeIt) {
    TempDir dir{"bzenc"};
    archtest::Library lib{"tar32.so"};
    std::vector<Case> cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string src = dir / ("src" + std::to_string(i));
        WriteFile(src + "/member", cases[i].data);
        std::string list = archtest::MakeList(dir.path(), {"member"});
        std::string first;
        for (unsigned threads : {1u, 2u, 8u}) {
            setenv("BRENVIK_THREADS", std::to_string(threads).c_str(), 1);
            std::string tbz = dir / (std::to_string(i) + "-" + std::to_string(threads) + ".tbz");
            ASSERT_EQ(lib.Call("Tar", "-c " + tbz + " " + src + "/ @" + list), 0);
            if (threads == 1)
                first = ReadFile(tbz);
            else
                EXPECT_TRUE(ReadFile(tbz) == first) << threads << " threads";
        }
        unsetenv("BRENVIK_THREADS");
        std::string tbz = dir / (std::to_string(i) + "-8.tbz");
        EXPECT_EQ(Sh("bzip2 -t " + Quote(tbz)).status, 0);
        EXPECT_EQ(
            Sh("bsdtar -xOf " + Quote(tbz) + " member | cmp - " + Quote(src + "/member")).status,
            0);
        EXPECT_EQ(archtest::Python(dir.path(), R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    data = t.extractfile('member').read()
sys.exit(0 if data == open(sys.argv[2], 'rb').read() else 1)
)",
                                   Quote(tbz) + " " + Quote(src + "/member"))
                      .status,
                  0);
    }
}

} // namespace
