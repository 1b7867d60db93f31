#include "kit_head.h"
#include "kit_head_module.h"
#include "kit_head_watch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

namespace kit {

namespace {

bool ReadAt(int fd, std::string &out, size_t n, uint64_t offset) {
    out.resize(n);
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    out.resize(done);
    return done == n;
}

bool StartsWith(const std::string &s, const char *magic, size_t n) {
    return s.size() >= n && std::memcmp(s.data(), magic, n) == 0;
}

// The checksum field as libarchive reads it: leading blanks, an optional sign, octal digits.
long long TarSumField(const unsigned char *p) {
    size_t i = 0;
    while (i < 8 && (p[i] == ' ' || p[i] == '\t'))
        ++i;
    bool negative = i < 8 && p[i] == '-';
    if (negative)
        ++i;
    long long v = 0;
    for (; i < 8 && p[i] >= '0' && p[i] <= '7'; ++i)
        v = v * 8 + (p[i] - '0');
    return negative ? -v : v;
}

} // namespace

bool LooksLikeTarBlock(const std::string &head) {
    if (head.size() < 512)
        return false;
    auto *h = reinterpret_cast<const unsigned char *>(head.data());
    if (std::all_of(h, h + 512, [](unsigned char c) { return c == 0; }))
        return true; // an end-of-archive block: an empty tar
    if (h[148] & 0x80)
        return true; // a base-256 field: let libarchive judge it
    long long sum = TarSumField(h + 148), unsignedSum = 0, signedSum = 0;
    for (int i = 0; i < 512; ++i) {
        int c = (i >= 148 && i < 156) ? ' ' : h[i];
        unsignedSum += c;
        signedSum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(h[i]);
    }
    return sum == unsignedSum || sum == signedSum;
}

namespace {

// What was read of the last file looked at, and the file it was read from. A drop asks each
// library in turn about one file, then moves on: one entry is all the checks need.
struct Look {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool settled = false;
    std::shared_ptr<const FileHead> head;
    int fd = -1;          // the file read, kept open while its folders are watched
    bool watched = false; // its folders are watched: the handle answers for the path
    bool oneLink = false; // no other name through which it could be written unseen

    void Forget() {
        if (fd >= 0)
            close(fd);
        *this = Look();
    }
};

bool SameTime(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file at the path is the one read, and nothing changed it since: a write, a truncation,
// a rename or a new link all set the change time, and a new file at the path has another
// inode (or, reusing a freed one, a change time later than the read).
bool SameFile(const Look &l, const struct stat &st) {
    return l.dev == st.st_dev && l.ino == st.st_ino && l.size == st.st_size &&
           SameTime(l.mtime, st.st_mtim) && SameTime(l.ctime, st.st_ctim);
}

std::mutex lookLock;
Look last;
int looks = 0;

// Watching costs the process a wait for the kernel at its exit: a small drop stats instead.
constexpr int kWatchAfter = 256;

PathWatch &Watch() {
    static PathWatch watch;
    return watch;
}

// Whether the path still names the file read, unchanged. Watched, the queue and the kept
// handle tell without walking the path; a link count of 0 is a file removed or replaced. On a
// local file system a quiet watch tells it alone for a file of one link: its entry, its
// attributes and writes to it are all told. (A write through a shared mapping is not; the
// checks only read, and what they answer is read again by the call that follows.)
bool StillTheSame(const Look &l) {
    struct stat st;
    if (l.watched && Watch().Quiet(l.path))
        return (l.oneLink && Watch().TellsEveryChange()) ||
               (fstat(l.fd, &st) == 0 && st.st_nlink > 0 && SameFile(l, st));
    return stat(l.path.c_str(), &st) == 0 && SameFile(l, st);
}

const std::shared_ptr<const FileHead> &NotRegular() {
    static const std::shared_ptr<const FileHead> none = std::make_shared<const FileHead>();
    return none;
}

int OpenToRead(const char *path) {
    // Non-blocking: a FIFO among the dropped items must not hang the check. A check is no use
    // of the file: its access time stays as it was where we may (our own files), until the
    // kernel has refused that a good many times.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    static int refused = 0;
    if (refused < 16) {
        const int fd = open(path, flags | O_NOATIME);
        if (fd >= 0 || errno != EPERM)
            return fd;
        ++refused;
    }
    return open(path, flags);
}

using SharedLook = void (*)(const char *, int, std::shared_ptr<const FileHead> *);

// brenvik-head.so beside this library, loaded once: every library of the process that loads it
// gets the same copy, and with it the same last look.
SharedLook FindSharedLook() {
#ifdef KIT_HEAD_MODULE
    return nullptr; // the module itself looks here
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&FindSharedLook), &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    std::string dir = info.dli_fname;
    dir = dir.substr(0, dir.rfind('/') + 1);
    // Never unloaded: it may hold a signal handler of the process.
    void *h = dlopen((dir + "brenvik-head.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (h == nullptr)
        return nullptr;
    return reinterpret_cast<SharedLook>(dlsym(h, kSharedLookEntry));
#endif
}

} // namespace

std::shared_ptr<const FileHead> LookAtFile(const char *path, bool withTail) {
    static const SharedLook shared = FindSharedLook();
    if (shared == nullptr)
        return LookAtFileHere(path, withTail);
    std::shared_ptr<const FileHead> f;
    shared(path, withTail ? 1 : 0, &f);
    return f ? f : NotRegular();
}

std::shared_ptr<const FileHead> LookAtFileHere(const char *path, bool withTail) {
    if (path == nullptr)
        return NotRegular();
    std::lock_guard<std::mutex> hold(lookLock);
    if (looks < kWatchAfter)
        ++looks;
    if (last.head && last.settled && last.path == path && (last.head->withTail || !withTail) &&
        StillTheSame(last))
        return last.head;
    // A change within the clock tick of the read could leave every time as it was: what is
    // read is kept only for a file last changed well before (two seconds, for file systems
    // that keep times to the even second).
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const int fd = OpenToRead(path);
    if (fd < 0)
        return NotRegular();
    auto f = std::make_shared<FileHead>();
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        f->size = static_cast<uint64_t>(st.st_size);
        f->withTail = withTail;
        size_t headBytes = static_cast<size_t>(std::min<uint64_t>(f->size, kHeadBytes));
        // A small file is read whole at once: its head is its tail too.
        if (withTail && f->size <= kTailBytes)
            headBytes = static_cast<size_t>(f->size);
        f->regular = ReadAt(fd, f->head, headBytes, 0);
        if (f->regular && withTail) {
            if (f->size <= kTailBytes)
                f->tail = f->head;
            else
                f->regular = ReadAt(fd, f->tail, kTailBytes, f->size - kTailBytes);
        }
        if (f->head.size() > kHeadBytes)
            f->head.resize(kHeadBytes);
    }
    last.Forget();
    if (!f->regular) {
        close(fd);
        return NotRegular();
    }
    last.path = path;
    last.dev = st.st_dev;
    last.ino = st.st_ino;
    last.size = st.st_size;
    last.mtime = st.st_mtim;
    last.ctime = st.st_ctim;
    last.settled = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) + 2 <= now.tv_sec;
    last.oneLink = st.st_nlink == 1;
    last.head = f;
    // Past a good many looks (a drop of many files), the file's folders are watched and the
    // handle kept: the next checks of this file then ask the handle, not the path.
    bool made = false;
    if (last.settled && looks >= kWatchAfter && Watch().Watch(last.path, &made)) {
        last.fd = fd;
        // Watches made just now saw nothing before them: the path is looked at once more.
        struct stat again;
        last.watched =
            !made || (Watch().Quiet(last.path) && stat(path, &again) == 0 && SameFile(last, again));
    }
    if (!last.watched) {
        last.fd = -1;
        close(fd);
    }
    return f;
}

const std::string *WholeFile(const FileHead &f) {
    if (!f.regular)
        return nullptr;
    if (f.head.size() == f.size)
        return &f.head;
    if (f.withTail && f.tail.size() == f.size)
        return &f.tail;
    return nullptr;
}

bool IsProgramStub(const FileHead &f) {
    return StartsWith(f.head, "MZ", 2) || StartsWith(f.head,
                                                     "\x7f"
                                                     "ELF",
                                                     4);
}

bool MayBeZip(const FileHead &f) {
    if (!f.regular)
        return false;
    if (StartsWith(f.head, "PK", 2))
        return true;
    static const char kEnd[] = {'P', 'K', 5, 6};
    return std::search(f.tail.begin(), f.tail.end(), kEnd, kEnd + 4) != f.tail.end();
}

bool MayBeLha(const FileHead &f) {
    if (!f.regular)
        return false;
    if (IsProgramStub(f))
        return true;
    return f.head.size() >= 22 && f.head[2] == '-' && f.head[3] == 'l' && f.head[6] == '-';
}

bool MayBeRar(const FileHead &f) {
    return f.regular && (StartsWith(f.head, "Rar!", 4) || IsProgramStub(f));
}

bool MayBeCab(const FileHead &f) {
    return f.regular && (StartsWith(f.head, "MSCF", 4) || IsProgramStub(f));
}

bool MayBeTarFamily(const FileHead &f) {
    if (!f.regular || f.size == 0)
        return false;
    // The compressed streams libarchive reads: gzip, bzip2, xz, zstd, compress (.Z), lz4 (frame
    // and legacy), lzip and lzma-alone with the usual properties byte.
    static constexpr std::string_view kStreams[] = {{"\x1f\x8b", 2},
                                                    {"BZh", 3},
                                                    {"\xfd"
                                                     "7zXZ",
                                                     5},
                                                    {"\x28\xb5\x2f\xfd", 4},
                                                    {"\x1f\x9d", 2},
                                                    {"\x04\x22\x4d\x18", 4},
                                                    {"\x02\x21\x4c\x18", 4},
                                                    {"LZIP", 4},
                                                    {"\x5d\x00\x00", 3}};
    // The other archive formats read through the same reader: 7z, xar, cpio (odc, newc, crc,
    // binary in both byte orders).
    static constexpr std::string_view kArchives[] = {
        {"7z\xbc\xaf\x27\x1c", 6}, {"xar!", 4},    {"070707", 6}, {"070701", 6}, {"070702", 6},
        {"\xc7\x71", 2},           {"\x71\xc7", 2}};
    for (std::string_view magic : kStreams)
        if (StartsWith(f.head, magic.data(), magic.size()))
            return true;
    for (std::string_view magic : kArchives)
        if (StartsWith(f.head, magic.data(), magic.size()))
            return true;
    return LooksLikeTarBlock(f.head);
}

} // namespace kit
