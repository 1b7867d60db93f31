// Archives from our writer, read back byte for byte by decoders no one here
// wrote: lhasa, bsdtar (libarchive) and unar/lsar.
#include "archiver_test_kit.h"
#include "crc16.h"
#include "lh5_encoder.h"
#include "lzh_header.h"
#include "pack_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace brenvik::lzh::testing {

using namespace archtest;
namespace {

// Every kind of input that has bitten LZH encoders: text, binary,
// incompressible, empty, tiny, long runs, deep folders, Japanese names and
// names code page 932 cannot hold, an empty folder, a hidden file, a link.
class Corpus {
public:
    Corpus() {
        const std::string s = dir / "src";
        MakeDirs(s);
        WriteFile(s + "/text.txt", MakeText(1500000, 1));
        WriteFile(s + "/binary.bin", MakeBinary(1 << 20, 2));
        WriteFile(s + "/random.bin", MakeRandom(size_t{512} * 1024, 3));
        WriteFile(s + "/zeros.bin", std::string(300000, '\0'));
        WriteFile(s + "/empty", "");
        WriteFile(s + "/one", "x");
        WriteFile(s + "/two", "ab");
        WriteFile(s + "/.hidden", MakeText(5000, 4));
        std::string deep = s + "/deep";
        for (int i = 0; i < 12; ++i)
            deep += "/level" + std::to_string(i);
        MakeDirs(deep);
        WriteFile(deep + "/leaf.txt", MakeText(20000, 5));
        MakeDirs(s + "/日本語フォルダ");
        WriteFile(s + "/日本語フォルダ/ファイル名.txt", MakeText(70000, 6));
        WriteFile(s + "/表.bin", MakeBinary(9000, 7));
        MakeDirs(s + "/emptydir");
        WriteFile(s + "/café.txt", "caf\xC3\xA9\n");
        WriteFile(s + "/wave\xE3\x80\x9C.txt", "wave\n");
        if (symlink("text.txt", (s + "/link").c_str()) != 0)
            throw std::runtime_error("symlink failed");
        std::vector<std::string> entries = {"text.txt",   "binary.bin",
                                            "random.bin", "zeros.bin",
                                            "empty",      "one",
                                            "two",        ".hidden",
                                            "deep",       "日本語フォルダ",
                                            "表.bin",     "emptydir",
                                            "café.txt",   "wave\xE3\x80\x9C.txt",
                                            "link"};
        PackArchive(archive(), s, entries);
    }
    std::string src() const { return dir / "src"; }
    std::string archive() const { return dir / "a.lzh"; }
    TempDir dir;
};

const Corpus &TheCorpus() {
    static Corpus corpus;
    return corpus;
}

TEST(Decoders, LhasaTestsAndExtractsByteForByte) {
    const Corpus &c = TheCorpus();
    std::string out;
    ASSERT_EQ(RunTool("lha t " + Quote(c.archive()), &out), 0) << out;
    TempDir x;
    ASSERT_EQ(RunTool("cd " + Quote(x.path()) + " && lha x " + Quote(c.archive()), &out), 0) << out;
    // lhasa writes the name bytes as stored.
    RenameCp932ToUtf8(x.path());
    EXPECT_EQ(CompareTrees(c.src(), x.path()), "");
}

TEST(Decoders, BsdtarExtractsByteForByte) {
    const Corpus &c = TheCorpus();
    TempDir x;
    std::string out;
    ASSERT_EQ(RunTool("bsdtar -xf " + Quote(c.archive()) + " -C " + Quote(x.path()), &out), 0)
        << out;
    EXPECT_EQ(CompareTrees(c.src(), x.path()), "");
}

TEST(Decoders, UnarTestsAndExtractsByteForByte) {
    const Corpus &c = TheCorpus();
    std::string out;
    ASSERT_EQ(RunTool("lsar -t " + Quote(c.archive()), &out), 0) << out;
    EXPECT_NE(out.find(" 0 failed"), std::string::npos) << out;
    TempDir x;
    ASSERT_EQ(RunTool("unar -q -D -e CP932 -o " + Quote(x.path()) + " " + Quote(c.archive()), &out),
              0)
        << out;
    // unar reads neither the code page extension (so the UTF-8 names come
    // out as it decodes them in 932) nor LHa for UNIX's "name|target" links.
    EXPECT_EQ(CompareTrees(c.src(), x.path(),
                           {"café.txt", "caf\uFF83\uFF69.txt", "wave\xE3\x80\x9C.txt",
                            "wave%e3%80%9c.txt", "link", "link|text.txt"}),
              "");
}

TEST(Writer, StoresWhatDoesNotShrink) {
    const std::vector<std::string> methods = MemberMethods(TheCorpus().archive());
    // In packing order: files, then each folder before its contents.
    ASSERT_GE(methods.size(), 8u);
    EXPECT_EQ(methods[0], "-lh5-"); // text
    EXPECT_EQ(methods[1], "-lh5-"); // binary
    EXPECT_EQ(methods[2], "-lh0-"); // random
    EXPECT_EQ(methods[3], "-lh5-"); // zeros
    EXPECT_EQ(methods[4], "-lh0-"); // empty
    EXPECT_EQ(methods[5], "-lh0-"); // one byte
    EXPECT_EQ(methods[6], "-lh0-"); // two bytes
}

// Streams coded as -lh5- whatever their size, to reach the table forms that
// ordinary files rarely need.
void WriteForcedLh5(const std::string &archive, const std::string &data, Lh5Options options) {
    WriteForcedMember(archive, data, options);
}

TEST(Encoder, TableEdgeCasesDecode) {
    std::string skewed; // literal frequencies that push code lengths to the 16-bit limit
    {
        std::string rnd = MakeRandom(600000, 9);
        uint32_t fib[26] = {1, 1};
        for (int i = 2; i < 26; ++i)
            fib[i] = fib[i - 1] + fib[i - 2];
        for (size_t i = 0; i < rnd.size(); ++i) {
            // Pick symbol k with probability ~fib[k]: inverse of a running sum.
            const uint32_t r =
                static_cast<uint8_t>(rnd[i]) |
                (static_cast<uint8_t>(rnd[(i * 7 + 1) % rnd.size()]) << 8) |
                (static_cast<uint32_t>(static_cast<uint8_t>(rnd[(i * 13 + 2) % rnd.size()])) << 16);
            uint32_t target = r % (fib[25] * 2), sum = 0;
            int k = 0;
            while (k < 25 && (sum += fib[k]) <= target)
                ++k;
            skewed += static_cast<char>('A' + k);
        }
    }
    struct Case {
        const char *name;
        std::string data;
        Lh5Options options;
    };
    Lh5Options one_token;
    one_token.block_tokens = 1; // every block has a single C symbol and at most one P symbol
    Lh5Options short_blocks;
    short_blocks.block_tokens = 7;
    const std::vector<Case> cases = {
        {"one symbol per block", MakeText(3000, 10), one_token},
        {"short blocks", MakeBinary(20000, 11), short_blocks},
        {"incompressible", MakeRandom(300000, 12), {}},
        {"single byte value", std::string(200000, 'z'), {}},
        {"skewed lengths", skewed, {}},
        {"big blocks", MakeText(400000, 13), {.block_tokens = 65535}},
        {"nine bytes", "abcabcabc", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const std::string archive = t / "forced.lzh";
        WriteForcedLh5(archive, c.data, c.options);
        std::string out;
        EXPECT_EQ(RunTool("lha t " + Quote(archive), &out), 0) << out;
        EXPECT_EQ(RunTool("bsdtar -xOf " + Quote(archive) + " > " + Quote(t / "b.out"), &out), 0)
            << out;
        EXPECT_TRUE(ReadFile(t / "b.out") == c.data);
        EXPECT_EQ(RunTool("lsar -t " + Quote(archive), &out), 0) << out;
        EXPECT_NE(out.find("1 passed, 0 failed"), std::string::npos) << out;
    }
}

// Many short members over small alphabets end their streams in every way:
// last codes short or long, any number of padding bits, tiny last blocks.
// libarchive refuses data after the last block and a block that starts
// less than 64 bits before the end; unar refuses a code whose table's
// longest code would reach past the end. Each decoder must read them all.
TEST(Encoder, StreamEndsSuitEveryDecoder) {
    struct Case {
        const char *name;
        Lh5Options options;
    };
    Lh5Options one;
    one.block_tokens = 1;
    Lh5Options hundred;
    hundred.block_tokens = 100;
    const Case cases[] = {
        {"default blocks", {}}, {"1-code blocks", one}, {"100-code blocks", hundred}};
    TempDir t;
    MakeDirs(t / "src");
    std::vector<std::string> names;
    std::string rnd = MakeRandom(1 << 20, 21);
    size_t at = 0;
    for (int i = 0; i < 240; ++i) {
        const std::string alphabet[] = {"AB", "ABC", "ABCD", "abcdefgh",
                                        std::string("\x00\x01\x02", 3)};
        const std::string &a = alphabet[i % 5];
        const size_t size = 9 + static_cast<uint8_t>(rnd[at++]) * (i % 3 == 0 ? 40 : 1);
        std::string data;
        for (size_t j = 0; j < size; ++j)
            data += a[static_cast<uint8_t>(rnd[at++ % rnd.size()]) % a.size()];
        names.push_back("m" + std::to_string(i));
        WriteFile(t / ("src/" + names.back()), data);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = t / "s.lzh";
        PackArchive(archive, t / "src", names, c.options);
        std::string out;
        EXPECT_EQ(RunTool("lha t " + Quote(archive), &out), 0) << out;
        EXPECT_EQ(RunTool("lsar -t " + Quote(archive), &out), 0) << out;
        EXPECT_NE(out.find("240 passed, 0 failed"), std::string::npos) << out;
        const std::string x = t / "x";
        RunTool("rm -rf " + Quote(x) + " && mkdir " + Quote(x));
        EXPECT_EQ(RunTool("bsdtar -xf " + Quote(archive) + " -C " + Quote(x), &out), 0) << out;
        EXPECT_EQ(CompareTrees(t / "src", x), "");
    }
}

TEST(Encoder, EmptyInputGivesAnEmptyStream) {
    size_t bytes = 0;
    Lh5Encoder encoder([&](const uint8_t *, size_t n) { bytes += n; });
    encoder.Finish();
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(encoder.BytesIn(), 0u);
}

} // namespace
} // namespace brenvik::lzh::testing
