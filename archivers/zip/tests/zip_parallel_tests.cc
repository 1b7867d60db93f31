// ZIP creation on worker threads through the real zip32j.so: the archive's bytes do not depend
// on the number of threads, what many threads wrote passes every independent reader, an update
// carries old members over byte for byte, ZIP64 end records past 65,535 members, and a full
// disk midway leaves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "archiver_test_kit.h"

using namespace archtest;

namespace {

class ZipThreads : public ::testing::Test {
protected:
    ~ZipThreads() override { unsetenv("BRENVIK_THREADS"); }

    CallResult Zip(const std::string &level, const std::string &base, const std::string &src,
                   const std::vector<std::string> &entries, const char *threads = "8") {
        setenv("BRENVIK_THREADS", threads, 1);
        CallResult r =
            lib.CallCapturing("Zip", "-r " + level + " " + Q(base) + " " + Q(src + "/") + " @" +
                                         Q(WriteListFile(t / "list.tmp", entries)));
        unsetenv("BRENVIK_THREADS");
        return r;
    }

    TempDir t{"zip threads"};
    Library lib{"zip32j.so"};
};

// Python: testzip, then every member's bytes against the tree, links and folders by kind.
const char *kCompare = R"(
import os, stat, sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
root = sys.argv[2]; seen = set()
for i in z.infolist():
    path = os.path.join(root, i.filename.rstrip('/')); seen.add(path)
    mode = i.external_attr >> 16
    if stat.S_ISLNK(mode):
        assert z.read(i).decode() == os.readlink(path), i.filename
    elif i.is_dir():
        assert os.path.isdir(path) and not os.path.islink(path), i.filename
    else:
        assert z.read(i) == open(path, 'rb').read(), i.filename
        assert stat.S_IMODE(mode) == stat.S_IMODE(os.lstat(path).st_mode), i.filename
for d, dirs, files in os.walk(root):
    for n in dirs + files:
        assert os.path.join(d, n) in seen, 'missing ' + os.path.join(d, n)
print(len(seen))
)";

TEST_F(ZipThreads, SameBytesForOneTwoAndEightThreadsAndEveryReaderAgrees) {
    const std::string src = t / "src";
    // Several blocks of text and random data, its cut not on a block boundary.
    std::string mixed;
    for (int i = 0; i < 6; ++i)
        mixed += i % 2 == 0 ? MakeText(700000 + 4099 * i, i) : MakeRandom(300000, i);
    WriteFile(src + "/big.bin", mixed);
    WriteFile(src + "/block.txt", MakeText(size_t{128} * 1024, 3)); // exactly one block
    WriteFile(src + "/noise.bin", MakeRandom(400000, 4));           // does not shrink
    WriteFile(src + "/empty", "");
    // Small members, deflated in batches: cut by their bytes and (the tiny ones) by their count.
    for (int i = 0; i < 60; ++i)
        WriteFile(src + "/many/f" + std::to_string(i) + ".txt", MakeText(1 + 977 * i, 100 + i));
    for (int i = 0; i < 150; ++i)
        WriteFile(src + "/many/tiny" + std::to_string(i), MakeText(1 + 37 * i, 300 + i));
    WriteFile(src + "/many/sub/zero", "");
    WriteFile(src + "/日本語/メモ.txt", "にほんご\n");
    MakeDirs(src + "/many/empty dir");
    ASSERT_EQ(symlink("../big.bin", (src + "/many/link").c_str()), 0);
    chmod((src + "/noise.bin").c_str(), 0600);
    const std::vector<std::string> entries = {"big.bin", "block.txt", "noise.bin",
                                              "empty",   "many",      "日本語"};
    // One run first: reading the files may move their access times, which the archive keeps.
    ASSERT_EQ(Zip("-6", t / "warm", src, entries).code, 0);

    for (const char *level : {"-6", "-0"}) {
        std::string one;
        for (const char *threads : {"1", "2", "8"}) {
            SCOPED_TRACE(std::string(level) + " with " + threads + " threads");
            const std::string base = t / (std::string("out") + level + "-" + threads);
            const CallResult r = Zip(level, base, src, entries, threads);
            ASSERT_EQ(r.code, 0) << r.err;
            const std::string bytes = ReadFile(base + ".zip");
            if (one.empty())
                one = bytes;
            else
                EXPECT_TRUE(bytes == one) << "differs from the one-thread archive";
        }
        const std::string zip = t / (std::string("out") + level + "-8.zip");
        std::string out;
        EXPECT_EQ(RunTool("unzip -tq " + Quote(zip), &out), 0) << out;
        const RunResult py = Python(t.path(), kCompare, Quote(zip) + " " + Quote(src));
        EXPECT_EQ(py.status, 0) << py.out;
        const std::string bsd = t / (std::string("bsdtar") + level);
        MakeDirs(bsd);
        ASSERT_EQ(RunTool("bsdtar -xf " + Quote(zip) + " -C " + Quote(bsd), &out), 0) << out;
        EXPECT_EQ(CompareTrees(src, bsd), "");
    }
}

// Kept members are copied as they are: an Info-ZIP member written to a pipe (data descriptor)
// and encrypted, a bzip2 member this library cannot decompress, a stored one; the same-named
// member is replaced in its place and the new one follows.
TEST_F(ZipThreads, UpdateCopiesKeptMembersByteForByte) {
    const std::string src = t / "src", old = t / "old.zip";
    WriteFile(src + "/secret.txt", MakeText(50000, 1));
    WriteFile(src + "/same.txt", "old version\n");
    std::string out;
    ASSERT_EQ(RunTool("cd " + Quote(src) + " && zip -q -P pw - secret.txt same.txt > " + Quote(old),
                      &out),
              0)
        << out;
    const RunResult made = Python(t.path(), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'a') as z:
    z.writestr(zipfile.ZipInfo('bz.txt'), 'bzip2 ' * 1000, zipfile.ZIP_BZIP2)
    z.writestr(zipfile.ZipInfo('stored.bin'), bytes(range(256)) * 8, zipfile.ZIP_STORED)
    z.comment = b'kept comment'
)",
                                  Quote(old));
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string before = ReadFile(old);
    WriteFile(src + "/same.txt", "new version\n");
    WriteFile(src + "/added.txt", "added\n");
    std::filesystem::copy_file(old, src + "/u.zip");
    const CallResult r = Zip("-6", src + "/u", src, {"same.txt", "added.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string zip = src + "/u.zip";
    EXPECT_EQ(RunTool("unzip -tq -P pw " + Quote(zip), &out), 0) << out;
    EXPECT_EQ(
        Sh("unzip -p -P pw " + Quote(zip) + " secret.txt | cmp - " + Quote(src + "/secret.txt"))
            .status,
        0);
    // Member order, contents, comment, and the raw data of every kept member.
    const RunResult py = Python(t.path(), R"(
import struct, sys, zipfile
def raw(path):
    data = open(path, 'rb').read(); z = zipfile.ZipFile(path); out = {}
    for i in z.infolist():
        n, e = struct.unpack('<HH', data[i.header_offset + 26:i.header_offset + 30])
        start = i.header_offset + 30 + n + e
        out[i.filename] = (data[start:start + i.compress_size], i.flag_bits & 1, i.CRC)
    return out
old, new = raw(sys.argv[1]), raw(sys.argv[2])
for name in ('secret.txt', 'bz.txt', 'stored.bin'):
    assert old[name] == new[name], name
z = zipfile.ZipFile(sys.argv[2])
assert z.read('bz.txt') == b'bzip2 ' * 1000 and z.read('same.txt') == b'new version\n'
assert z.read('added.txt') == b'added\n'
print(z.namelist(), z.comment, new['secret.txt'][1])
)",
                                Quote(old) + " " + Quote(zip));
    EXPECT_EQ(py.out, "['secret.txt', 'same.txt', 'bz.txt', 'stored.bin', 'added.txt'] "
                      "b'kept comment' 1\n")
        << py.out;
    EXPECT_EQ(ReadFile(old), before);
}

// The old archive's directory is read by us: bytes in front of it (a program it was written
// behind) move every offset and are dropped; damage is refused and the archive stays.
TEST_F(ZipThreads, UpdateOverMovedOrDamagedArchives) {
    const std::string src = t / "src";
    WriteFile(src + "/new.txt", "new\n");
    const RunResult made = Python(t.path(), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', 'a' * 3000)
    z.writestr('b.txt', 'b' * 3000)
)",
                                  Quote(t / "good.zip"));
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string good = ReadFile(t / "good.zip");
    const size_t cd = good.find("PK\1\2");
    const struct {
        const char *name;
        std::string bytes;
        int32_t code;
    } cases[] = {
        {"prefixed", std::string(1000, 'x') + good, 0},
        {"local header gone", "XX" + good.substr(2), 0x402},
        {"directory cut", good.substr(0, cd + 10) + good.substr(good.size() - 22), 0x402},
        {"member past the directory",
         good.substr(0, cd + 42) + std::string("\xF0\xFF\0\0", 4) + good.substr(cd + 46), 0x402},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(src + "/u.zip", c.bytes);
        const auto before = Snapshot(src);
        const CallResult r = Zip("-6", src + "/u", src, {"new.txt"});
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code != 0) {
            EXPECT_NE(r.err.find("archive unchanged"), std::string::npos) << r.err;
            EXPECT_EQ(Snapshot(src), before);
            continue;
        }
        const RunResult py = Python(t.path(), R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
print([(n, len(z.read(n))) for n in z.namelist()], z.infolist()[0].header_offset)
)",
                                    Quote(src + "/u.zip"));
        EXPECT_EQ(py.out, "[('a.txt', 3000), ('b.txt', 3000), ('new.txt', 4)] 0\n") << py.out;
    }
}

// Over 65,535 members: ZIP64 end records, read by every reader, and read again by an update.
TEST_F(ZipThreads, Zip64ForManyMembersAndTheirUpdate) {
    const std::string src = t / "src";
    constexpr int kCount = 66000;
    for (int d = 0; d < 66; ++d) {
        const std::string dir = src + "/d" + std::to_string(d);
        MakeDirs(dir);
        for (int f = 0; f < kCount / 66; ++f) {
            FILE *fp = std::fopen((dir + "/" + std::to_string(f)).c_str(), "w");
            ASSERT_NE(fp, nullptr);
            std::fputs("x", fp);
            std::fclose(fp);
        }
    }
    CallResult r = Zip("-1", src + "/many", src, {"*"});
    ASSERT_EQ(r.code, 0) << r.err;
    WriteFile(src + "/late.txt", "late\n");
    r = Zip("-1", src + "/many", src, {"late.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string zip = src + "/many.zip";
    std::string out;
    EXPECT_EQ(RunTool("unzip -tq " + Quote(zip), &out), 0) << out.substr(0, 2000);
    const RunResult py = Python(t.path(), R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); names = z.namelist()
assert z.read('d65/999') == b'x' and z.read('late.txt') == b'late\n'
print(len(names), open(sys.argv[1], 'rb').read().find(b'PK\x06\x06') > 0)
)",
                                Quote(zip));
    EXPECT_EQ(py.out, std::to_string(kCount + 66 + 1) + " True\n") << py.out;
    EXPECT_EQ(RunTool("bsdtar -tf " + Quote(zip) + " | wc -l", &out), 0);
    EXPECT_EQ(out, std::to_string(kCount + 66 + 1) + "\n");
}

// A disk that fills while blocks are still being deflated on other threads.
TEST_F(ZipThreads, FullDiskMidwayLeavesNothing) {
    SmallFs fs("2m");
    if (!fs.ok())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const std::string src = t / "src";
    for (int i = 0; i < 6; ++i)
        WriteFile(src + "/m" + std::to_string(i) + ".bin",
                  MakeRandom(1 << 20, i) + MakeText(1 << 20, i));
    const CallResult r = Zip("-6", fs.path() + "/arc", src, {"*"});
    EXPECT_EQ(r.code, 0x303) << r.err;
    EXPECT_TRUE(ListDir(fs.path()).empty());
}

} // namespace
