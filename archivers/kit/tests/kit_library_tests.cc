// The kit's extraction as users meet it: the real libraries loaded with dlopen, archives made
// by Python, bsdtar and zip, real (and small) file systems, real signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "archiver_test_kit.h"
#include "deep_folders.h"

using namespace archtest;

namespace {

constexpr int32_t kCorruptArchive = 0x203, kMemberRefused = 0x301, kMemberExists = 0x302,
                  kDiskFull = 0x303, kWriteFailed = 0x304;

std::string XLine(const std::string &archive, const std::string &base) {
    return "-x  " + Q(archive) + " " + Q(base + "/") + " *";
}

int32_t Tar(const std::string &line) {
    static Library lib("tar32.so");
    return lib.Call("Tar", line);
}
int32_t UnZip(const std::string &archive, const std::string &base) {
    static Library lib("Unzip32.so");
    return lib.Call("UnZip", "-x -i  " + Q(archive) + " " + Q(base + "/") + " *");
}
int32_t Unlha(const std::string &archive, const std::string &base) {
    static Library lib("Unlha32.so");
    return lib.Call("Unlha",
                    "e -a1 -x1 -l1 -jp1 -m1 -c0 " + Q(archive) + " " + Q(base + "/") + " *");
}

// Python that writes an archive to argv[1].
const char *kLyingZip = R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    z.writestr('lies.txt', b'twelve bytes')
    z.writestr('ok.txt', b'fine')
data = bytearray(open(sys.argv[1], 'rb').read())
lie = 12 + 1000000
struct.pack_into('<I', data, 22, lie)                       # local header of the first member
struct.pack_into('<I', data, data.find(b'PK\x01\x02') + 24, lie)  # its central header
open(sys.argv[1], 'wb').write(data)
)";

// LZH level 0, stored (-lh0-): the original size says a megabyte more than the data holds.
const char *kLyingLzh =
    "import sys\nsys.dont_write_bytecode = True\nsys.path.insert(0, '" LZH_TEST_TOOLS "')\n"
    R"(
import struct
from old_lzh import crc16
def member(name, data, orig):
    body = b'-lh0-' + struct.pack('<III', len(data), orig, 0x5A8C0000) + bytes([0x20, 0])
    body += bytes([len(name)]) + name + struct.pack('<H', crc16(data))
    return bytes([len(body), sum(body) & 0xFF]) + body + data
out = member(b'lies.txt', b'twelve bytes', 12 + 1000000) + member(b'ok.txt', b'fine', 4) + b'\0'
open(sys.argv[1], 'wb').write(out)
)";

// RAR 2.9, stored, made on Unix: its mode holds permission bits and no file type.
const char *kRarWithoutType = R"(
import struct, sys, zlib
def block(htype, flags, body):
    h = struct.pack('<BHH', htype, flags, 7 + len(body)) + body
    return struct.pack('<H', zlib.crc32(h) & 0xFFFF) + h
name, data = b'plain.txt', b'plain'
out = b'Rar!\x1a\x07\x00' + block(0x73, 0, b'\0' * 6)
body = struct.pack('<IIBIIBBHI', len(data), len(data), 3, zlib.crc32(data), 0x5A8C0000, 29, 0x30,
                   len(name), 0o644) + name
out += block(0x74, 0x8000, body) + data + bytes.fromhex('c43d7b00400700')
open(sys.argv[1], 'wb').write(out)
)";

} // namespace

// A member whose mode has no file-type bits is a plain file, not a device.
TEST(KitLibraries, MemberWithoutTypeBitsIsAFile) {
    TempDir t("kit notype");
    std::string arc = t / "plain.rar", out = t / "out";
    ASSERT_EQ(Python(t.path(), kRarWithoutType, Quote(arc)).status, 0);
    std::filesystem::create_directories(out);
    Library lib("unrar32.so");
    EXPECT_EQ(lib.Call("Unrar", XLine(arc, out)), 0);
    EXPECT_EQ(ReadFile(out + "/plain.txt"), "plain");
}

// Data shorter than its member declares is a damaged member: no file of the declared size
// made of missing data, the rest extracted.
TEST(KitLibraries, DeclaredSizeThatLiesIsDamage) {
    struct Case {
        const char *what, *script, *name;
        std::function<int32_t(const std::string &, const std::string &)> extract;
    } cases[] = {
        {"zip", kLyingZip, "lies.zip", UnZip},
        {"lzh", kLyingLzh, "lies.lzh", Unlha},
    };
    for (const auto &c : cases) {
        TempDir t("kit lies");
        std::string arc = t / c.name, out = t / "out";
        ASSERT_EQ(Python(t.path(), c.script, Quote(arc)).status, 0) << c.what;
        std::filesystem::create_directories(out);
        EXPECT_EQ(c.extract(arc, out), kCorruptArchive) << c.what;
        EXPECT_FALSE(std::filesystem::exists(out + "/lies.txt")) << c.what;
        EXPECT_EQ(ReadFile(out + "/ok.txt"), "fine") << c.what;
    }
}

// A lone .gz is a compressed file even when its content starts with what a tar reader takes
// for an end-of-archive (two zero blocks); a genuine empty tar.gz still extracts nothing.
TEST(KitLibraries, LoneGzStartingWithZerosIsAFile) {
    TempDir t("kit gz");
    std::string out = t / "out";
    std::filesystem::create_directories(out);
    ASSERT_EQ(Python(t.path(), R"(
import gzip, io, sys, tarfile
open(sys.argv[1] + '/data.bin.gz', 'wb').write(gzip.compress(b'\0' * 1024 + b'payload'))
buf = io.BytesIO()
tarfile.open(fileobj=buf, mode='w').close()
open(sys.argv[1] + '/empty.tar.gz', 'wb').write(gzip.compress(buf.getvalue()))
)",
                     Quote(t.path()))
                  .status,
              0);
    EXPECT_EQ(Tar(XLine(t / "data.bin.gz", out)), 0);
    EXPECT_EQ(ReadFile(out + "/data.bin"), std::string(1024, '\0') + "payload");
    EXPECT_EQ(Tar(XLine(t / "empty.tar.gz", out)), 0);
    EXPECT_EQ(Sh("ls -A " + Quote(out)).out, "data.bin\n");
}

// Runs `body` in a child process as user nobody (folder permissions bind root not at all) and
// returns what it returned.
int32_t AsNobody(const std::function<int32_t()> &body) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int32_t r = setgid(65534) == 0 && setuid(65534) == 0 ? body() : -2;
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    int32_t r = -1;
    if (read(fds[0], &r, sizeof r) != sizeof r)
        r = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

// A target folder that cannot be written gives the write code, not a refusal for safety: a
// folder without write permission, and a read-only file system.
TEST(KitLibraries, ReadOnlyTargetIsAWriteFailure) {
    TempDir t("kit ro");
    chmod(t.path().c_str(), 0755);
    std::string ro = t / "ro", rofs = t / "rofs";
    ASSERT_EQ(Sh("cd " + Quote(t.path()) +
                 " && mkdir sub && echo hi > a.txt && echo b > sub/b.txt && zip -qD a.zip "
                 "sub/b.txt a.txt")
                  .status,
              0);
    std::filesystem::create_directories(ro);
    chmod(ro.c_str(), 0555);
    EXPECT_EQ(AsNobody([&] { return UnZip(t / "a.zip", ro); }), kWriteFailed);
    EXPECT_FALSE(std::filesystem::exists(ro + "/a.txt"));
    if (!MountTmpfs(rofs, "1m"))
        GTEST_SKIP() << "no tmpfs here";
    Sh("mount -o remount,ro " + Quote(rofs));
    EXPECT_EQ(UnZip(t / "a.zip", rofs), kWriteFailed);
    Unmount(rofs);
}

// Many tiny files take a block and an inode each: the reserve holds for both, so the file
// system keeps free blocks and inodes when extraction stops.
TEST(KitLibraries, ReserveCountsBlocksAndInodes) {
    TempDir t("kit reserve");
    std::string arc = t / "many.tar";
    ASSERT_EQ(Python(t.path(), R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as tf:
    for i in range(40000):
        info = tarfile.TarInfo('d%02d/f%05d' % (i % 40, i))
        info.size = 1
        tf.addfile(info, io.BytesIO(b'x'))
)",
                     Quote(arc))
                  .status,
              0);
    for (const char *options : {"64m", "64m,nr_inodes=4000"}) {
        std::string small = t / "small";
        if (!MountTmpfs(small, options))
            GTEST_SKIP() << "no tmpfs here";
        EXPECT_EQ(Tar(XLine(arc, small)), kDiskFull) << options;
        struct statvfs vs;
        ASSERT_EQ(statvfs(small.c_str(), &vs), 0);
        EXPECT_GT(static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize, 256u << 10) << options;
        EXPECT_GT(vs.f_favail, vs.f_files / 200) << options;
        Unmount(small);
    }
}

// Beyond PATH_MAX, through tar32: a truncated member's partial file is removed, a user's link
// is neither replaced nor written through, the other members land.
TEST(KitLibraries, PathsLongerThanPathMax) {
    TempDir t("kit deep");
    std::string out = t / "out", outside = t / "outside", arc = t / "deep.tar";
    std::string deep = DeepName();
    std::filesystem::create_directories(outside);
    ASSERT_EQ(Python(t.path(), R"(
import io, sys, tarfile
deep = sys.argv[2]
with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as tf:
    for name, data in [('ok.txt', b'deep'), ('lnk', b'x'), ('lnk/evil', b'x'),
                       ('big.bin', b'b' * (3 << 20))]:
        info = tarfile.TarInfo(deep + '/' + name)
        info.size = len(data)
        tf.addfile(info, io.BytesIO(data))
size = len(open(sys.argv[1], 'rb').read())
with open(sys.argv[1], 'r+b') as f:
    f.truncate(size - 10240 - (2 << 20))   # big.bin ends a megabyte and a bit in
)",
                     Quote(arc) + " " + deep)
                  .status,
              0);
    std::filesystem::create_directories(out);
    int fd = OpenDeep(out, deep);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(symlinkat(outside.c_str(), fd, "lnk"), 0);
    int32_t r = Tar(XLine(arc, out));
    EXPECT_TRUE(r == kCorruptArchive || r == kMemberExists || r == kMemberRefused) << r;
    EXPECT_EQ(Sh("cd /proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd) +
                 " && ls -A && cat ok.txt && test -L lnk && echo link")
                  .out,
              "lnk\nok.txt\ndeeplink\n");
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    close(fd);
}

// The folders an extraction made get their own modes however it ends: stopped by a signal
// (the handler sets them), on a full disk, at a header cut short. A folder is made 0700 while
// it is filled, and was left so when the call did not run to its end.
TEST(KitLibraries, FoldersGetTheirModesHoweverTheExtractionEnds) {
    TempDir t("kit folder modes");
    const std::string arc = t / "folders.tar", damaged = t / "damaged.tar";
    ASSERT_EQ(Python(t.path(), R"(
import io, sys, tarfile
def folder(tf, name, mode):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.mtime = tarfile.DIRTYPE, mode, 1000000000
    tf.addfile(info)
def file(tf, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    tf.addfile(info, io.BytesIO(data))
with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as tf:
    folder(tf, 'open', 0o755)
    folder(tf, 'open/group', 0o750)
    file(tf, 'open/a.txt', b'a')
    for i in range(3):
        file(tf, 'open/group/big%d.bin' % i, bytes([65 + i]) * (48 << 20))
with tarfile.open(sys.argv[2], 'w', format=tarfile.USTAR_FORMAT) as tf:
    folder(tf, 'open', 0o755)
    folder(tf, 'open/group', 0o750)
    file(tf, 'open/group/a.txt', b'a')
# Cut in the middle of the third header: the reader stops there.
open(sys.argv[2], 'r+b').truncate(1024 + 256)
)",
                     Quote(arc) + " " + Quote(damaged))
                  .status,
              0);
    auto modes = [](const std::string &out) {
        struct stat a = {}, b = {};
        stat((out + "/open").c_str(), &a);
        stat((out + "/open/group").c_str(), &b);
        return std::make_pair(a.st_mode & 07777, b.st_mode & 07777);
    };
    const auto expected = std::make_pair(mode_t{0755}, mode_t{0750});
    for (int sig : {SIGTERM, SIGINT}) {
        const std::string out = t / ("out" + std::to_string(sig));
        MakeDirs(out);
        const int status = StoppedWhen([&] { return Tar(XLine(arc, out)); },
                                       [&](pid_t pid) { return WritingBelow(pid, out); }, sig);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the extraction ended before it could be stopped";
        EXPECT_EQ(modes(out), expected) << "signal " << sig;
        struct stat st;
        ASSERT_EQ(stat((out + "/open/group").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1000000000) << "signal " << sig;
    }
    const std::string out = t / "out-damaged";
    MakeDirs(out);
    EXPECT_EQ(Tar(XLine(damaged, out)), kCorruptArchive);
    EXPECT_EQ(modes(out), expected) << "damaged";
    SmallFs small("16m");
    if (!small.ok())
        GTEST_SKIP() << "no tmpfs here";
    EXPECT_EQ(Tar(XLine(arc, small.path())), kDiskFull);
    EXPECT_EQ(modes(small.path()), expected) << "full disk";
}
