// One member over 64 MiB (text, binary and incompressible stretches), read
// back by all three decoders. Slow: labelled "slow".
#include "archiver_test_kit.h"
#include "pack_tree.h"

#include <gtest/gtest.h>

#include <fstream>

namespace brenvik::lzh::testing {

using namespace archtest;
namespace {

TEST(Large, OverSixtyFourMiBDecodesExactly) {
    TempDir t;
    MakeDirs(t / "src");
    const std::string big = t / "src/big.bin";
    {
        // The inner block closes the stream, so everything is flushed before the size is read and
        // the file packed.
        std::ofstream out(big, std::ios::binary);
        // Eight rounds of 5 + 4 + 1 MiB ask for 80 MiB, built one chunk at a time.
        for (uint32_t part = 0; part < 24; ++part) {
            std::string chunk = part % 3 == 0   ? MakeText(5 << 20, part)
                                : part % 3 == 1 ? MakeBinary(4 << 20, part)
                                                : MakeRandom(1 << 20, part);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    // Opening at the end makes tellg the file size; a failed open gives -1, which the next check
    // rejects.
    const std::string size_text = std::to_string(std::ifstream(big, std::ios::ate).tellg());
    ASSERT_GT(std::stoll(size_text), 64ll << 20);
    const std::string archive = t / "big.lzh";
    PackArchive(archive, t / "src", {"big.bin"});
    EXPECT_EQ(MemberMethods(archive), std::vector<std::string>{"-lh5-"});

    std::string out;
    EXPECT_EQ(RunTool("lha t " + Quote(archive), &out), 0) << out;
    // The pipeline returns the status of cmp, which also fails when the output stops early, and no
    // second big file is written.
    EXPECT_EQ(RunTool("bsdtar -xOf " + Quote(archive) + " | cmp - " + Quote(big), &out), 0) << out;
    EXPECT_EQ(RunTool("lsar -t " + Quote(archive), &out), 0) << out;
    EXPECT_NE(out.find("1 passed, 0 failed"), std::string::npos) << out;
}

} // namespace
} // namespace brenvik::lzh::testing
