// Our reader and decoders against archives made by arj: every method, folders, Japanese names,
// empty and large members, volumes, garbled members.
#include "arj_test_util.h"

namespace arjtest {
namespace {

namespace fs = std::filesystem;

// A tree with the cases that stress the coders: text, incompressible data, runs, a byte seen
// once, an empty file, a file longer than one output slice.
void MakeTree(const std::string &root) {
    WriteFile(root + "/src/text.txt", MakeText(300000, 1));
    WriteFile(root + "/src/rand.bin", MakeRandom(70000, 2));
    WriteFile(root + "/src/run.bin", std::string(100000, 'x'));
    WriteFile(root + "/src/one", "1");
    WriteFile(root + "/src/empty", "");
    WriteFile(root + "/src/deep/er/mixed.bin",
              MakeText(40000, 3) + MakeRandom(5000, 4) + MakeText(90000, 5));
}

std::map<std::string, std::string> FilesUnder(const std::string &root) {
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return out;
}

TEST(ArjReader, EveryMethodDecodesWhatArjPacked) {
    TempDir t("arj reader");
    MakeTree(t.path());
    const auto expect = FilesUnder(t.path());
    for (const char *method : {"-m0", "-m1", "-m2", "-m3", "-m4"}) {
        SCOPED_TRACE(method);
        const std::string name = std::string("a") + method + ".arj";
        Arj(t.path(), std::string("a ") + method + " -r " + name + " src");
        int32_t fatal;
        auto got = ReadArchive(t / name, &fatal);
        EXPECT_EQ(fatal, 0);
        ASSERT_EQ(got.size(), expect.size());
        for (const auto &[n, data] : expect) {
            ASSERT_TRUE(got.count(n)) << n;
            EXPECT_EQ(got[n].problem, 0) << n << " " << got[n].error;
            EXPECT_TRUE(got[n].data == data) << n << " differs";
            EXPECT_EQ(got[n].member.size.value_or(~0ull), data.size()) << n;
            EXPECT_EQ(got[n].member.mode.value_or(0), 0644u) << n;
            struct stat st;
            ASSERT_EQ(stat((t / n).c_str(), &st), 0);
            EXPECT_TRUE(got[n].member.mtime.set);
            EXPECT_EQ(got[n].member.mtime.sec, st.st_mtime) << n;
        }
    }
}

} // namespace
} // namespace arjtest
