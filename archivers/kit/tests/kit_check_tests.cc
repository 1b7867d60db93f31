// The checks' first look (kit_head): every archive a tool makes still passes, through the real
// libraries' check entry points, and plain files, folders and FIFOs are turned away at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archiver_test_kit.h"
#include "kit_head.h"

namespace {

using archtest::Sh;
using archtest::TempDir;
using archtest::WriteFile;

using Check = int32_t (*)(const char *, int32_t);
using Type = int32_t (*)(const char *);

struct Checks {
    archtest::Library lha{"Unlha32.so"}, zip{"Unzip32.so"}, rar{"Unrar.so"}, tar{"tar32.so"},
        cab{"cab32.so"};
    int32_t Lha(const std::string &p) {
        return lha.Symbol<Check>("UnlhaCheckArchive")(p.c_str(), 1);
    }
    int32_t Zip(const std::string &p) {
        return zip.Symbol<Check>("UnZipCheckArchive")(p.c_str(), 1);
    }
    int32_t Rar(const std::string &p) { return rar.Symbol<Type>("UnrarEngineCheck")(p.c_str()); }
    int32_t Tar(const std::string &p) { return tar.Symbol<Type>("TarGetArchiveType")(p.c_str()); }
    int32_t Cab(const std::string &p) { return cab.Symbol<Check>("CabCheckArchive")(p.c_str(), 1); }
};

class CheckHead : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir / "in/a.txt", std::string(3000, 'a') + "\n");
        WriteFile(dir / "in/b.txt", "b\n");
        ASSERT_EQ(Sh("cd " + archtest::Quote(dir / "in") +
                     " && tar cf ../t.tar a.txt b.txt && "
                     "gzip -c ../t.tar > ../t.tgz && bzip2 -c ../t.tar > ../t.tbz && "
                     "xz -c ../t.tar > ../t.txz && gzip -c a.txt > ../lone.gz && "
                     "zip -q ../z.zip a.txt b.txt")
                      .status,
                  0);
        ASSERT_EQ(c.lha.Call("Unlha", "u -a1 -r2 -x1 -l1 -jp1 -o2 " + archtest::Q(dir / "l.lzh") +
                                          " " + archtest::Q(dir / "in/") + " " + "@" +
                                          archtest::Q(archtest::MakeList(dir.path(), {"a.txt"}))),
                  0);
    }
    TempDir dir{"check head"};
    Checks c;
};

TEST_F(CheckHead, ArchivesMadeByToolsStillPass) {
    EXPECT_EQ(c.Tar(dir / "t.tar"), 1);
    EXPECT_EQ(c.Tar(dir / "t.tgz"), 1);
    EXPECT_EQ(c.Tar(dir / "t.tbz"), 1);
    EXPECT_EQ(c.Tar(dir / "t.txz"), 1);
    EXPECT_EQ(c.Tar(dir / "lone.gz"), 2);
    EXPECT_EQ(c.Zip(dir / "z.zip"), 1);
    EXPECT_EQ(c.Lha(dir / "l.lzh"), 1);
    // Each library still says no to the others' archives.
    EXPECT_EQ(c.Zip(dir / "t.tar"), 0);
    EXPECT_EQ(c.Tar(dir / "z.zip"), 0);
    EXPECT_EQ(c.Lha(dir / "z.zip"), 0);
    EXPECT_EQ(c.Rar(dir / "z.zip"), 0);
}

// The end record of a ZIP with a long comment lies deep before the end; a ZIP behind a stub
// starts with no PK at all. Both are found from the tail.
TEST_F(CheckHead, ZipFoundByItsEndRecord) {
    ASSERT_EQ(archtest::Python(dir.path(), R"(
import zipfile, sys
with zipfile.ZipFile(sys.argv[1] + '/comment.zip', 'w') as z:
    z.writestr('x.txt', 'x' * 100)
    z.comment = b'c' * 16000
with open(sys.argv[1] + '/stub.zip', 'wb') as out:
    out.write(b'#!/bin/sh\nexit 0\n' + b'\0' * 9000 + open(sys.argv[1] + '/comment.zip', 'rb').read()[:0])
    with zipfile.ZipFile(sys.argv[1] + '/plain.zip', 'w') as z:
        z.writestr('y.txt', 'y' * 50000)
    out.write(open(sys.argv[1] + '/plain.zip', 'rb').read())
)",
                               archtest::Quote(dir.path()))
                  .status,
              0);
    EXPECT_EQ(c.Zip(dir / "comment.zip"), 1);
    EXPECT_EQ(c.Zip(dir / "stub.zip"), 1);
}

TEST_F(CheckHead, PlainFilesFoldersAndFifosAreTurnedAway) {
    std::vector<std::string> plain = {dir / "in/a.txt", dir / "in/b.txt", dir / "empty",
                                      dir / "in"};
    WriteFile(dir / "empty", "");
    // A 512-byte block of text whose checksum field holds digits that do not add up.
    WriteFile(dir / "fake.tar", std::string(148, 'x') + "0000000" + std::string(357, 'y'));
    plain.push_back(dir / "fake.tar");
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    plain.push_back(fifo); // must not block
    for (const std::string &p : plain) {
        SCOPED_TRACE(p);
        EXPECT_EQ(c.Lha(p), 0);
        EXPECT_EQ(c.Zip(p), 0);
        EXPECT_EQ(c.Rar(p), 0);
        EXPECT_EQ(c.Tar(p), 0);
        EXPECT_EQ(c.Cab(p), 0);
    }
}

// Writes `data` over the start of an existing file, in place: same inode, same size.
void Overwrite(const std::string &path, const std::string &data) {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    close(fd);
}

// The look the checks share (brenvik-head.so beside the libraries): whatever happens to a file
// between two checks, the next check, of any library, judges the file as it is now. First while
// every look stats the path, then past the many looks of a large drop, when the file's folders
// are watched and the file's handle kept.
TEST(SharedLook, AFileChangedBetweenTwoChecksIsJudgedAsItIsNow) {
    TempDir dir{"shared look"};
    Checks c;
    WriteFile(dir / "in/a.txt", "a small text\n");
    ASSERT_EQ(c.lha.Call("Unlha", "u -a1 -r2 -x1 -l1 -jp1 -o2 " + archtest::Q(dir / "l.lzh") + " " +
                                      archtest::Q(dir / "in/") + " @" +
                                      archtest::Q(archtest::MakeList(dir.path(), {"a.txt"}))),
              0);
    // Text of the archive's very size: an overwrite in place then changes only the file's times.
    const std::string lzh = archtest::ReadFile(dir / "l.lzh"), text(lzh.size(), 'x');
    struct Change {
        const char *what;
        bool archiveFirst;
        int after; // Unlha's answer once changed
        std::function<void(const std::string &folder)> apply;
        bool linked = false; // the file has a second name, FOLDER.link, beside its folder
    };
    const Change changes[] = {
        {"text overwritten in place with an archive", false, 1,
         [&](const std::string &f) { Overwrite(f + "/t.txt", lzh); }},
        {"text replaced by an archive through a rename", false, 1,
         [&](const std::string &f) {
             WriteFile(f + "/new", lzh);
             ASSERT_EQ(std::rename((f + "/new").c_str(), (f + "/t.txt").c_str()), 0);
         }},
        {"its folder moved away, another put in its place", false, 1,
         [&](const std::string &f) {
             ASSERT_EQ(std::rename(f.c_str(), (f + ".old").c_str()), 0);
             WriteFile(f + "/t.txt", lzh);
         }},
        {"an archive overwritten in place with text", true, 0,
         [&](const std::string &f) { Overwrite(f + "/t.txt", text); }},
        {"an archive removed", true, 0,
         [&](const std::string &f) { ASSERT_EQ(unlink((f + "/t.txt").c_str()), 0); }},
        {"an archive truncated to nothing", true, 0,
         [&](const std::string &f) { ASSERT_EQ(truncate((f + "/t.txt").c_str(), 0), 0); }},
        // Written through its other name, in another folder: nothing is told of its own.
        {"text overwritten in place with an archive through another link", false, 1,
         [&](const std::string &f) { Overwrite(f + ".link", lzh); }, true},
    };
    auto folder = [&](int phase, size_t i) {
        return dir / ("phase" + std::to_string(phase) + "-" + std::to_string(i));
    };
    for (int phase : {0, 1})
        for (size_t i = 0; i < std::size(changes); ++i) {
            WriteFile(folder(phase, i) + "/t.txt", changes[i].archiveFirst ? lzh : text);
            if (changes[i].linked) {
                ASSERT_EQ(link((folder(phase, i) + "/t.txt").c_str(),
                               (folder(phase, i) + ".link").c_str()),
                          0);
            }
        }
    WriteFile(dir / "other.txt", "other\n");
    // What is read of a file changed in the last two seconds is never kept: wait them out, so
    // that the checks below do use what the first of them read.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    for (int phase : {0, 1}) {
        if (phase == 1) {
            for (int i = 0; i < 300; ++i) // a large drop's worth of looks: watched from now on
                ASSERT_EQ(c.Lha(dir / "other.txt"), 0);
        }
        for (size_t i = 0; i < std::size(changes); ++i) {
            const Change &ch = changes[i];
            SCOPED_TRACE(std::string(ch.what) + (phase == 1 ? ", watched" : ""));
            const std::string f = folder(phase, i), file = f + "/t.txt";
            EXPECT_EQ(c.Lha(file), ch.archiveFirst ? 1 : 0);
            EXPECT_EQ(c.Zip(file), 0);
            EXPECT_EQ(c.Tar(file), 0);
            ch.apply(f);
            EXPECT_EQ(c.Lha(file), ch.after);
            EXPECT_EQ(c.Zip(file), 0);
            EXPECT_EQ(c.Cab(file), 0);
        }
    }
}

TEST(FileHead, ReadsHeadAndTailOnce) {
    TempDir dir;
    std::string big(40000, 'q');
    big[0] = 'S';
    big[big.size() - 1] = 'E';
    WriteFile(dir / "big", big);
    kit::FileHead f = *kit::LookAtFile((dir / "big").c_str(), true);
    ASSERT_TRUE(f.regular);
    EXPECT_EQ(f.size, big.size());
    EXPECT_EQ(f.head, big.substr(0, kit::kHeadBytes));
    EXPECT_EQ(f.tail, big.substr(big.size() - kit::kTailBytes));
    WriteFile(dir / "small", "PK");
    f = *kit::LookAtFile((dir / "small").c_str(), true);
    EXPECT_EQ(f.head, "PK");
    EXPECT_EQ(f.tail, "PK");
    EXPECT_FALSE(kit::LookAtFile((dir / "missing").c_str(), false)->regular);
}

} // namespace
