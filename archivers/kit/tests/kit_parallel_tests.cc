// The parallel codecs: the same bytes whatever the thread count, output the independent tools
// read, bzip2 files from other tools decoded in parallel exactly, damage reported cleanly.
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archiver_test_kit.h"
#include "kit_bzip2_encode.h"
#include "kit_codes.h"
#include "kit_parallel_bzip2.h"
#include "kit_parallel_gzip.h"
#include "kit_parallel_stream.h"

namespace {

using archtest::Quote;
using archtest::ReadFile;
using archtest::Sh;
using archtest::TempDir;
using archtest::WriteFile;

// Text-like data with long repeats and some noise, `n` bytes.
std::string Corpus(size_t n, unsigned seed) {
    // The standard fixes the sequence of mt19937, so the same seed gives the same bytes in each
    // run.
    std::mt19937 rng(seed);
    std::string out;
    const char *words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ", "zeta\t"};
    // With n = 0 the loop never runs and the result is empty.
    while (out.size() < n) {
        // One round in 50 on average adds 300 raw bytes, and each round adds a word of 6 bytes on
        // average. Fifty rounds thus give about 300 bytes of words and 300 of noise, so roughly
        // half the data hardly compresses.
        if (rng() % 50 == 0)
            for (int i = 0; i < 300; ++i)
                out.push_back(static_cast<char>(rng()));
        out += words[rng() % 6];
    }
    // The last round can overshoot n by up to 307 bytes (300 of noise and a word of 8, begun one
    // byte short), which are cut off here.
    out.resize(n);
    return out;
}

// The sink appends to `out` by reference. `out` is declared before the codec and so outlives it.
std::string Compress(bool bzip2, const std::string &in, unsigned threads) {
    std::string out;
    kit::ByteSink sink = [&out](const char *d, size_t n) { out.append(d, n); };
    auto codec =
        bzip2 ? kit::MakeParallelBzip2(sink, threads) : kit::MakeParallelGzip(sink, 6, threads);
    // Odd write sizes: the cut must not depend on them.
    for (size_t at = 0; at < in.size();) {
        // The sizes follow from the offset: 1 byte at 0, 7920 at 1, 26400 at 7921, and so on. The
        // leading 1 keeps the loop moving, and the minimum keeps the last write inside the input.
        size_t n = std::min<size_t>(in.size() - at, 1 + (at * 7919) % 100000);
        codec->Write(in.data() + at, n);
        at += n;
    }
    // For empty input this is the only call the codec gets, yet the result must still be a file
    // the tools accept.
    codec->Finish();
    return out;
}

// Edge cases: empty, a single byte, exactly one gzip block, one byte past it, just past a bzip2
// piece, and a longer run of odd length.
const std::vector<size_t> kSizes = {
    0, 1, kit::kGzipBlock, kit::kGzipBlock + 1, kit::kBzip2Piece + 5, 3 * 1024 * 1024 + 17};

TEST(ParallelCodec, SameBytesForOneTwoAndEightThreadsAndToolsReadThem) {
    TempDir dir;
    for (bool bzip2 : {false, true})
        for (size_t size : kSizes) {
            SCOPED_TRACE((bzip2 ? "bzip2 " : "gzip ") + std::to_string(size));
            std::string in = Corpus(size, static_cast<unsigned>(size));
            // The one-thread output is the reference. Only this copy goes to the tools, since the
            // other two must equal it byte for byte.
            std::string one = Compress(bzip2, in, 1);
            EXPECT_EQ(Compress(bzip2, in, 2), one);
            EXPECT_EQ(Compress(bzip2, in, 8), one);
            // The ending matters: the Python script below picks its decoder by it.
            std::string file = dir / (bzip2 ? "x.bz2" : "x.gz");
            WriteFile(file, one);
            WriteFile(dir / "in", in);
            // Tested on its own because a shell pipeline returns the status of its last command:
            // in the next check that is cmp, and the decompressor's own exit code would be lost.
            EXPECT_EQ(Sh((bzip2 ? "bzip2 -t " : "gzip -t ") + Quote(file)).status, 0);
            EXPECT_EQ(Sh((bzip2 ? "bzip2 -dc " : "gzip -dc ") + Quote(file) + " | cmp - " +
                         Quote(dir / "in"))
                          .status,
                      0);
            EXPECT_EQ(archtest::Python(dir.path(), R"(
import bz2, gzip, sys
data = open(sys.argv[1], 'rb').read()
out = bz2.decompress(data) if sys.argv[1].endswith('.bz2') else gzip.decompress(data)
sys.exit(0 if out == open(sys.argv[2], 'rb').read() else 1)
)",
                                       Quote(file) + " " + Quote(dir / "in"))
                          .status,
                      0);
        }
}

// bzip2 writes one stream of many blocks, lbzip2 its own blocks: both are cut at the block
// magic and decoded in parallel to the same bytes.
TEST(ParallelBzip2, OneStreamFilesFromOtherToolsDecodeExactly) {
    TempDir dir;
    std::string in = Corpus(4 * 1024 * 1024 + 3, 7);
    WriteFile(dir / "in", in);
    for (const char *tool : {"bzip2 -9", "lbzip2 -9", "bzip2 -1"}) {
        SCOPED_TRACE(tool);
        ASSERT_EQ(Sh(std::string(tool) + " -c " + Quote(dir / "in") + " > " + Quote(dir / "x.bz2"))
                      .status,
                  0);
        std::string data = ReadFile(dir / "x.bz2");
        auto *p = reinterpret_cast<const unsigned char *>(data.data());
        kit::Bzip2Layout layout = kit::FindBzip2Blocks(p, data.size());
        ASSERT_GT(layout.blocks.size(), 4u);
        EXPECT_TRUE(layout.blocks.back().last);
        // Searched a window at a time, the windows' edges inside a block magic or the end
        // magic (each byte of them in turn), or a few bytes apart: the same blocks.
        std::vector<size_t> steps = {4099, 65537};
        for (uint64_t magic :
             {layout.blocks[1].beginBit, layout.blocks[3].beginBit, layout.blocks.back().endBit})
            for (uint64_t k = 0; k < 7; ++k)
                steps.push_back(static_cast<size_t>(magic / 8 + k));
        for (size_t step : steps) {
            kit::Bzip2Layout windowed = kit::FindBzip2Blocks(p, data.size(), nullptr, 3, step);
            ASSERT_EQ(windowed.blocks.size(), layout.blocks.size()) << "step " << step;
            for (size_t i = 0; i < layout.blocks.size(); ++i) {
                EXPECT_EQ(windowed.blocks[i].beginBit, layout.blocks[i].beginBit);
                EXPECT_EQ(windowed.blocks[i].endBit, layout.blocks[i].endBit);
            }
        }
        for (unsigned threads : {1u, 2u, 8u}) {
            std::string out;
            kit::DecodeBzip2Parallel(p, data.size(), threads,
                                     [&](const char *d, size_t n) { out.append(d, n); });
            EXPECT_TRUE(out == in) << threads << " threads";
        }
    }
}

TEST(ParallelBzip2, DamagedBlockIsAnError) {
    TempDir dir;
    std::string in = Corpus(size_t{3} * 1024 * 1024, 9);
    std::string data = Compress(true, in, 4);
    std::string bad = data;
    bad[bad.size() / 2] ^= 0x10;
    auto *p = reinterpret_cast<const unsigned char *>(bad.data());
    std::string out;
    EXPECT_THROW(kit::DecodeBzip2Parallel(p, bad.size(), 4,
                                          [&](const char *d, size_t n) { out.append(d, n); }),
                 kit::Bzip2Error);
    std::string cut = data.substr(0, data.size() - 3);
    p = reinterpret_cast<const unsigned char *>(cut.data());
    EXPECT_THROW(kit::DecodeBzip2Parallel(p, cut.size(), 4, [](const char *, size_t) {}),
                 kit::Bzip2Error);
}

// A first block whose CRC does not match sends the file through libbz2 again (it may be a false
// magic), which hands on the block's bytes before it checks that CRC. A reader that stops there,
// its `out` throwing, must leave no decoder behind (LeakSanitizer in the sanitized build), and
// the throw reaches the caller; on each thread count, the inline one included.
TEST(ParallelBzip2, AReaderThatStopsDuringTheSecondPassLeavesNothingBehind) {
    std::string data;
    // Runs: one block that comes to 3 MB, more than libbz2 hands on in one go.
    const std::string in = std::string(3'000'000, 'a') + Corpus(1000, 11);
    kit::EncodeBzip2Stream(reinterpret_cast<const unsigned char *>(in.data()), in.size(), data);
    data[10] ^= 0x01; // the block's CRC, behind "BZh9" and the block magic
    struct Stop {};
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    for (unsigned threads : {1u, 4u})
        EXPECT_THROW(kit::DecodeBzip2Parallel(p, data.size(), threads,
                                              [](const char *, size_t) { throw Stop{}; }),
                     Stop)
            << threads << " threads";
}

// Through the real tar32.so: archives made with 1, 2 and 8 threads are the same bytes, every
// independent reader takes them, and damage is a clean kCorruptArchive.
class ParallelTar : public ::testing::Test {
protected:
    void SetUp() override {
        // Eighteen files, from 100,000 to 1,350,000 bytes, about 13 MB in all. The seed d * 10 + f
        // differs for each, so swapped contents would show in a diff.
        for (int d = 0; d < 3; ++d)
            for (int f = 0; f < 6; ++f)
                WriteFile(dir / ("src/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"),
                          Corpus(100000 + 250000 * static_cast<size_t>(f), d * 10 + f));
        list = archtest::MakeList(dir.path(), {"d0/*", "d1/*", "d2/*"});
    }
    // The variable belongs to the whole process; left set, it would carry the last thread count
    // into later tests.
    ~ParallelTar() override { unsetenv("BRENVIK_THREADS"); }

    int32_t Tar(const std::string &line, unsigned threads) {
        setenv("BRENVIK_THREADS", std::to_string(threads).c_str(), 1);
        return lib.Call("Tar", line);
    }
    std::string Create(const std::string &name, unsigned threads) {
        std::string path = dir / name;
        // EXPECT, not ASSERT: a fatal assertion needs a function returning void. The path
        // therefore comes back even when creation failed.
        EXPECT_EQ(Tar("-c " + path + " " + (dir / "src") + "/ @" + list, threads), 0);
        return path;
    }

    // The name has no space in it, because the command lines here take these paths unquoted.
    TempDir dir{"partar"};
    archtest::Library lib{"tar32.so"};
    std::string list;
};

TEST_F(ParallelTar, SameArchiveForAnyThreadCountAndEveryReaderTakesIt) {
    for (const char *ext : {".tgz", ".tbz"}) {
        SCOPED_TRACE(ext);
        std::string one = ReadFile(Create(std::string("one") + ext, 1));
        EXPECT_EQ(ReadFile(Create(std::string("two") + ext, 2)), one);
        std::string eight = Create(std::string("eight") + ext, 8);
        EXPECT_EQ(ReadFile(eight), one);
        std::string test = std::string(ext) == ".tgz" ? "gzip -t " : "bzip2 -t ";
        EXPECT_EQ(Sh(test + Quote(eight)).status, 0);
        EXPECT_EQ(Sh("mkdir -p " + Quote(dir / "b") + " && bsdtar -xf " + Quote(eight) + " -C " +
                     Quote(dir / "b") + " && diff -r " + Quote(dir / "src") + " " +
                     Quote(dir / "b"))
                      .status,
                  0);
        // Both formats unpack into the same folder. Files left from the first round could hide a
        // member missing from the second.
        Sh("rm -rf " + Quote(dir / "b"));
        // 18 is three folders of six files; isfile() leaves out folder entries. The first name
        // shows that members are stored relative to src.
        EXPECT_EQ(archtest::Python(dir.path(), R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    names = sorted(m.name for m in t.getmembers() if m.isfile())
    sys.exit(0 if len(names) == 18 and names[0] == 'd0/f0.txt' else 1)
)",
                                   Quote(eight))
                      .status,
                  0);
    }
}

TEST_F(ParallelTar, ArchivesFromOtherToolsExtractExactly) {
    // All four archives compress the same plain.tar, which is written outside src so that the
    // later diff does not meet it.
    ASSERT_EQ(Sh("cd " + Quote(dir / "src") +
                 " && tar cf ../plain.tar d0 d1 d2 && cd .. && "
                 "bzip2 -c plain.tar > bz.tbz && lbzip2 -c plain.tar > lb.tbz && "
                 "pigz -c plain.tar > pz.tgz && gzip -c plain.tar > gz.tgz")
                  .status,
              0);
    for (const char *name : {"bz.tbz", "lb.tbz", "pz.tgz", "gz.tgz"})
        for (unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(threads));
            // A folder for each archive and thread count, so no run can pass on files another one
            // extracted.
            std::string out = dir / ("out-" + std::string(name) + std::to_string(threads));
            Sh("mkdir -p " + Quote(out));
            EXPECT_EQ(Tar("-x " + (dir / name) + " " + out + "/", threads), 0);
            EXPECT_EQ(Sh("diff -r " + Quote(dir / "src") + " " + Quote(out)).status, 0);
        }
}

// A tar of runs made by bzip2, whose blocks decode to 45 MB each: extracted exactly, the
// member that follows the runs too.
TEST_F(ParallelTar, RunsOfOneByteExtractExactly) {
    ASSERT_EQ(Sh("mkdir -p " + Quote(dir / "runs") + " && cd " + Quote(dir / "runs") +
                 " && head -c 67108864 /dev/zero | tr '\\000' 'r' > r.bin && cp " +
                 Quote(dir / "src/d0/f1.txt") + " after.txt && tar cf - r.bin after.txt | " +
                 "bzip2 -9 > ../runs.tbz")
                  .status,
              0);
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        std::string out = dir / ("out-runs" + std::to_string(threads));
        Sh("mkdir -p " + Quote(out));
        EXPECT_EQ(Tar("-x " + (dir / "runs.tbz") + " " + out + "/", threads), 0);
        EXPECT_EQ(Sh("diff -r " + Quote(dir / "runs") + " " + Quote(out)).status, 0);
        Sh("rm -rf " + Quote(out));
    }
}

// A damaged block: kCorruptArchive. bzip2 checks every block before its bytes are handed on,
// so every file left is whole (the member being written when the damage showed is removed);
// gzip's one check sits at the end of the stream, for us as for every gzip reader.
TEST_F(ParallelTar, DamageIsCleanCorruptArchiveAndLeavesNoHalfFile) {
    for (const char *ext : {".tbz", ".tgz"}) {
        SCOPED_TRACE(ext);
        std::string path = Create(std::string("a") + ext, 4);
        std::string data = ReadFile(path);
        // Two thirds in, so that members ahead of the damage can already have been written.
        data[data.size() * 2 / 3] ^= 0x55;
        std::string bad = dir / (std::string("bad") + ext);
        WriteFile(bad, data);
        std::string out = dir / (std::string("out") + ext);
        Sh("mkdir -p " + Quote(out));
        EXPECT_EQ(Tar("-x " + bad + " " + out + "/", 8), kit::kCorruptArchive);
        if (std::string(ext) == ".tgz")
            continue;
        // Files may be missing, so diff -r would not do; only those present are compared. The loop
        // is the last part of the pipeline, so its exit 1 becomes the status.
        EXPECT_EQ(Sh("cd " + Quote(out) + " && find . -type f | while read f; do cmp -s \"$f\" " +
                     Quote(dir / "src") + "/\"$f\" || exit 1; done")
                      .status,
                  0);
    }
}

} // namespace

TEST(OrderedBlocks, HandsEveryBlockOnInOrderUnderAByteBound) {
    // Blocks of uneven sizes and times; a bound of one byte means that each block done holds
    // the next one back, yet none may be lost, repeated or reordered.
    for (size_t bound : {size_t{0}, size_t{1}, size_t{100000}}) {
        std::vector<size_t> seen;
        {
            kit::OrderedBlocks blocks(4, 64, bound);
            for (size_t i = 0; i < 300; ++i)
                blocks.Add(
                    [i] {
                        // Times vary out of step with the order: block 2 sleeps 238 microseconds
                        // and block 3 only 57, so a later block can be ready first.
                        std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 300));
                        // Sizes run from 0 to below 20,000: block 0 is empty and must still be
                        // handed on, block 1 has 4729 bytes.
                        return std::string((i * 104729) % 20000, static_cast<char>(i));
                    },
                    [&seen, i](std::string &bytes) {
                        // The size is worked out again from i, so bytes delivered to another
                        // block's callback would show.
                        EXPECT_EQ(bytes.size(), (i * 104729) % 20000);
                        seen.push_back(i);
                    });
            // `seen` is read only after this call and the end of the scope, when no callback can
            // still be adding to it.
            blocks.DrainAll();
        }
        ASSERT_EQ(seen.size(), 300u) << "bound " << bound;
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], i) << "bound " << bound;
    }
}

TEST(OrderedBlocks, SmallBlocksRunInBatchesInOrderAndAFailureStaysWithItsBlock) {
    // Small blocks share a worker's turn; large ones go alone. Whatever the batching, every
    // block is handed on once, in order, and a block that throws throws where it stands.
    struct Case {
        size_t cost, count, failAt;
    };
    for (const Case c : {Case{1, 300, 1000}, Case{10000, 300, 1000}, Case{1, 300, 130},
                         Case{kit::OrderedBlocks::kAlone, 40, 1000}}) {
        SCOPED_TRACE("cost " + std::to_string(c.cost) + ", fail at " + std::to_string(c.failAt));
        std::vector<size_t> seen;
        bool threw = false;
        {
            kit::OrderedBlocks blocks(4, 2);
            try {
                for (size_t i = 0; i < c.count; ++i)
                    blocks.Add(
                        [&, i] {
                            if (i == c.failAt)
                                throw std::runtime_error("block " + std::to_string(i));
                            return std::to_string(i);
                        },
                        [&seen, i](std::string &bytes) {
                            EXPECT_EQ(bytes, std::to_string(i));
                            seen.push_back(i);
                        },
                        c.cost);
                blocks.DrainAll();
            } catch (const std::runtime_error &e) {
                threw = true;
                EXPECT_EQ(std::string(e.what()), "block " + std::to_string(c.failAt));
            }
        }
        EXPECT_EQ(threw, c.failAt < c.count);
        ASSERT_EQ(seen.size(), std::min(c.count, c.failAt));
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], i);
    }
    // 64 tiny blocks and nothing else: one batch, so one worker ran them all.
    std::set<std::thread::id> threads;
    std::mutex lock;
    {
        kit::OrderedBlocks blocks(8, 16);
        for (size_t i = 0; i < kit::OrderedBlocks::kBatchBlocks; ++i)
            blocks.Add(
                [&] {
                    std::lock_guard<std::mutex> hold(lock);
                    threads.insert(std::this_thread::get_id());
                    return std::string();
                },
                [](std::string &) {}, 10);
        blocks.DrainAll();
    }
    EXPECT_EQ(threads.size(), 1u);
}
