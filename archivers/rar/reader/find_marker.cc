// The RAR marker, at the start of the file or behind a self-extracting stub.
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "rar_reader.h"

namespace rar {
namespace {

// RAR's own extractors look this far into a self-extracting program.
constexpr size_t kMaxStub = 4 << 20;

constexpr uint8_t kRar4Sig[7] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};
constexpr uint8_t kRar5Sig[8] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x01, 0x00};

uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Behind a stub a marker only counts when the archive header after it is sound: a stub may
// hold the marker's bytes itself.
bool SoundRar5Header(const uint8_t *p, size_t n) {
    if (n < 7)
        return false;
    uint64_t size = 0;
    size_t i = 4, shift = 0;
    for (; i < 7; ++i, shift += 7) {
        size |= uint64_t(p[i] & 0x7f) << shift;
        if (!(p[i] & 0x80))
            break;
    }
    if (i == 7 || size == 0 || size > n - i - 1)
        return false;
    const uint8_t *fields = p + i + 1;
    if (uint32_t(crc32(0, p + 4, uInt(i + 1 - 4 + size))) != Le32(p))
        return false;
    return fields[0] == 1 || fields[0] == 4; // main archive header, or the encryption header
}

bool SoundRar4Header(const uint8_t *p, size_t n) {
    if (n < 7)
        return false;
    size_t size = size_t(p[5]) | size_t(p[6]) << 8;
    if (p[2] != 0x73 || size < 7 || size > n)
        return false;
    return (crc32(0, p + 2, uInt(size - 2)) & 0xffff) == (uint32_t(p[0]) | uint32_t(p[1]) << 8);
}

} // namespace

Marker FindMarker(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    // The stub search window, and a little more for the header after a marker near its end.
    struct stat st;
    size_t want = kMaxStub + 4096;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) < want)
        want = size_t(st.st_size);
    std::vector<uint8_t> buf(want);
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t r = read(fd, buf.data() + got, buf.size() - got);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    close(fd);
    return FindMarkerIn(buf.data(), got);
}

Marker FindMarkerIn(const uint8_t *p, size_t got) {
    Marker m;
    for (size_t at = 0; at + 7 <= got && at <= kMaxStub;) {
        const void *hit = std::memchr(p + at, 0x52, std::min(got, kMaxStub + 1) - at);
        if (!hit)
            break;
        at = size_t(static_cast<const uint8_t *>(hit) - p);
        if (at + 7 > got)
            break;
        const uint8_t *q = p + at;
        if (at + 8 <= got && std::memcmp(q, kRar5Sig, 8) == 0 &&
            (at == 0 || SoundRar5Header(q + 8, got - at - 8))) {
            m.generation = Generation::kRar5;
            m.offset = at;
            return m;
        }
        if (std::memcmp(q, kRar4Sig, 7) == 0 && (at == 0 || SoundRar4Header(q + 7, got - at - 7))) {
            m.generation = Generation::kRar4;
            m.offset = at;
            return m;
        }
        ++at;
    }
    return m;
}

} // namespace rar
