// Creation with members coded on worker threads: the archive's bytes do not depend on the
// number of threads (BRENVIK_THREADS), and independent readers take what many threads wrote,
// including a member cut into parts and one stored after its parts did not shrink it.
#include "archiver_test_kit.h"
#include "crc16.h"
#include "pack_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace brenvik::lzh::testing {

using namespace archtest;
namespace {

const Library &Lib() {
    static Library lib(UNLHA32_PATH);
    return lib;
}

std::string MakeMixed(size_t parts, uint32_t seed) {
    std::string data;
    for (size_t i = 0; i < parts; ++i)
        data += i % 3 == 0   ? MakeText((1 << 20) + 4099, seed + i)
                : i % 3 == 1 ? MakeBinary(1 << 20, seed + i)
                             : MakeRandom(300000, seed + i);
    return data;
}

TEST(Parallel, SameBytesForAnyThreadCountAndEveryReaderAgrees) {
    TempDir t;
    const std::string w = t / "src";
    MakeDirs(w + "/many/sub");
    WriteFile(w + "/big.bin", MakeMixed(7, 11));         // several parts, the last one long
    WriteFile(w + "/noise.bin", MakeRandom(3 << 20, 5)); // parts that do not shrink: stored
    WriteFile(w + "/exact.txt", MakeText(1 << 20, 6));   // exactly one part
    WriteFile(w + "/empty", "");
    // Small files, coded in batches: cut by their count (tiny ones) and by their bytes.
    for (int i = 0; i < 40; ++i)
        WriteFile(w + "/many/sub/f" + std::to_string(i) + ".txt", MakeText(500 + 997 * i, 100 + i));
    for (int i = 0; i < 150; ++i)
        WriteFile(w + "/many/tiny" + std::to_string(i), MakeText(1 + 37 * i, 300 + i));
    ASSERT_EQ(symlink("big.bin", (w + "/link").c_str()), 0);
    WriteListFile(t / "list", {"big.bin", "noise.bin", "exact.txt", "empty", "many", "link"});

    std::string reference;
    for (const char *threads : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        setenv("BRENVIK_THREADS", threads, 1);
        const std::string base = t / (std::string("out") + threads);
        const int32_t code = Lib().Call("Unlha", "u -a1 -r2 -x1 -l1 -jp1 -o2 " + Q(base) + " " +
                                                     Q(w + "/") + " @" + Q(t / "list"));
        unsetenv("BRENVIK_THREADS");
        ASSERT_EQ(code, 0);
        const std::string bytes = ReadFile(base + ".lzh");
        if (reference.empty())
            reference = bytes;
        else
            EXPECT_TRUE(bytes == reference) << "the archive differs from the one-thread archive";
    }
    const std::string archive = t / "out8.lzh";
    EXPECT_EQ(MemberMethods(archive)[0], "-lh5-");
    EXPECT_EQ(MemberMethods(archive)[1], "-lh0-");

    std::string out;
    EXPECT_EQ(RunTool("lha t " + Quote(archive), &out), 0) << out;
    EXPECT_EQ(RunTool("lsar -t " + Quote(archive), &out), 0) << out;
    MakeDirs(t / "bsdtar");
    ASSERT_EQ(RunTool("bsdtar -xf " + Quote(archive) + " -C " + Quote(t / "bsdtar"), &out), 0)
        << out;
    EXPECT_EQ(CompareTrees(w, t / "bsdtar"), "");
    MakeDirs(t / "lha");
    ASSERT_EQ(RunTool("cd " + Quote(t / "lha") + " && lha xq " + Quote(archive), &out), 0) << out;
    EXPECT_EQ(RunTool("cmp " + Quote(w + "/big.bin") + " " + Quote(t / "lha/big.bin"), &out), 0)
        << out;
}

// A disk that fills while parts are still being coded on other threads: the call fails with
// the disk-full code and leaves nothing in the target folder.
TEST(Parallel, FullDiskMidwayLeavesNothing) {
    SmallFs fs("2m");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    TempDir t;
    const std::string w = t / "src";
    MakeDirs(w);
    for (int i = 0; i < 6; ++i)
        WriteFile(w + "/m" + std::to_string(i) + ".bin", MakeMixed(4, 30 + i));
    WriteListFile(t / "list", {"*"});
    setenv("BRENVIK_THREADS", "8", 1);
    const CallResult r =
        Lib().CallCapturing("Unlha", "u -a1 -r2 -x1 -l1 -jp1 -o2 " + Q(fs.path() + "/arc") + " " +
                                         Q(w + "/") + " @" + Q(t / "list"));
    unsetenv("BRENVIK_THREADS");
    EXPECT_EQ(r.code, 0x303) << r.err;
    EXPECT_TRUE(ListDir(fs.path()).empty());
}

// The CRC of a member coded in parts is put together from the parts' CRCs.
TEST(Parallel, CrcOfPartsCombines) {
    const std::string data = MakeBinary(300000, 9);
    const auto *p = reinterpret_cast<const uint8_t *>(data.data());
    for (size_t cut : {size_t{0}, size_t{1}, size_t{4097}, data.size() - 1, data.size()}) {
        const uint16_t a = ComputeCrc16(p, cut);
        const uint16_t b = ComputeCrc16(p + cut, data.size() - cut);
        EXPECT_EQ(CombineCrc16(a, b, data.size() - cut), ComputeCrc16(p, data.size())) << cut;
    }
}

} // namespace
} // namespace brenvik::lzh::testing
