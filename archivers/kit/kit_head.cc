#include "kit_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

FileHead ReadFileHead(const char *path, bool withTail) {
    FileHead f;
    if (path == nullptr)
        return f;
    // Non-blocking: a FIFO among the dropped items must not hang the check.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (fd < 0)
        return f;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        f.size = static_cast<uint64_t>(st.st_size);
        size_t headBytes = static_cast<size_t>(std::min<uint64_t>(f.size, kHeadBytes));
        // A small file is read whole at once: its head is its tail too.
        if (withTail && f.size <= kTailBytes)
            headBytes = static_cast<size_t>(f.size);
        f.regular = ReadAt(fd, f.head, headBytes, 0);
        if (f.regular && withTail) {
            if (f.size <= kTailBytes)
                f.tail = f.head;
            else
                f.regular = ReadAt(fd, f.tail, kTailBytes, f.size - kTailBytes);
        }
        if (f.head.size() > kHeadBytes)
            f.head.resize(kHeadBytes);
    }
    close(fd);
    return f;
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

bool MayBeTarFamily(const FileHead &f) {
    if (!f.regular || f.size == 0)
        return false;
    if (StartsWith(f.head, "\x1f\x8b", 2) || StartsWith(f.head, "BZh", 3) ||
        StartsWith(f.head,
                   "\xfd"
                   "7zXZ",
                   5))
        return true;
    return LooksLikeTarBlock(f.head);
}

} // namespace kit
