/*
 * Reads ARJ headers at a given offset and finds the main one. ReadHeader checks id, size and CRC
 * before it has the fields parsed, then steps through the extended headers so that dataOffset ends
 * up on the data. FindMainHeader loads the front of the file and leaves the search to
 * FindMainHeaderIn, while RangeSource hands out the bytes of one range and stops at its end.
 */
#include "arj_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "kit_entry.h"

namespace arj {
namespace {

uint32_t Crc(const void *data, size_t n) {
    return static_cast<uint32_t>(crc32(0, static_cast<const Bytef *>(data), static_cast<uInt>(n)));
}

uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void Damaged(const VolumeFile &file, uint64_t offset, const std::string &what) {
    throw kit::KitError(kit::kCorruptArchive,
                        file.path() + ": " + what + " (header at " + std::to_string(offset) + ")");
}

} // namespace

HeaderAt ReadHeader(const VolumeFile &file, uint64_t offset) {
    uint8_t head[4];
    if (!file.ReadAt(offset, head, 4))
        Damaged(file, offset, "the archive ends where a header should be");
    if (head[0] != kId0 || head[1] != kId1)
        Damaged(file, offset, "no header id where a header should be");
    const uint32_t size = head[2] | head[3] << 8;
    HeaderAt at;
    // The end header is an id and a zero size with no CRC after it, hence 4 bytes.
    if (size == 0) {
        at.end = true;
        at.dataOffset = offset + 4;
        return at;
    }
    if (size > kMaxBasicHeader)
        Damaged(file, offset, "header size " + std::to_string(size) + " above the limit");
    // The 4 extra bytes are the stored CRC, which does not cover itself.
    std::vector<uint8_t> bytes(size + 4);
    if (!file.ReadAt(offset + 4, bytes.data(), bytes.size()))
        Damaged(file, offset, "the archive ends inside a header");
    if (Crc(bytes.data(), size) != Le32(bytes.data() + size))
        Damaged(file, offset, "header CRC mismatch");
    std::string why;
    auto parsed = ParseBasicHeader(
        std::string_view(reinterpret_cast<const char *>(bytes.data()), size), &why);
    if (!parsed)
        Damaged(file, offset, why);
    at.header = std::move(*parsed);
    // Extended headers: size (2), data, CRC (4), until a size of 0. None is used, each checked.
    uint64_t pos = offset + 4 + size + 4;
    std::vector<uint8_t> ext;
    // Each turn moves pos on by at least 7 bytes (size 2, data 1, CRC 4), so the loop ends at a
    // zero size or at the end of the file.
    for (;;) {
        uint8_t sz[2];
        if (!file.ReadAt(pos, sz, 2))
            Damaged(file, offset, "the archive ends inside an extended header");
        pos += 2;
        const uint32_t extSize = sz[0] | sz[1] << 8;
        if (extSize == 0)
            break;
        ext.resize(extSize + 4);
        if (!file.ReadAt(pos, ext.data(), ext.size()))
            Damaged(file, offset, "the archive ends inside an extended header");
        if (Crc(ext.data(), extSize) != Le32(ext.data() + extSize))
            Damaged(file, offset, "extended header CRC mismatch");
        // extSize is at least 1 here, so ext[0] is data. The first such header is kept and later
        // ones are ignored.
        if (ext[0] == 'U' && !at.unixSpecial)
            at.unixSpecial.emplace(reinterpret_cast<const char *>(ext.data()), extSize);
        pos += ext.size();
    }
    at.dataOffset = pos;
    return at;
}

std::optional<uint64_t> FindMainHeader(const VolumeFile &file) {
    // Large enough for the biggest header starting at the last searched byte: 262144 + 4 + 2600 +
    // 4 = 264752 bytes.
    const size_t span = static_cast<size_t>(
        std::min<uint64_t>(file.size(), kStubSearchLimit + 4 + kMaxBasicHeader + 4));
    std::vector<uint8_t> buf(span);
    if (file.ReadSome(0, buf.data(), span) != span)
        return std::nullopt;
    return FindMainHeaderIn(buf.data(), span);
}

std::optional<uint64_t> FindMainHeaderIn(const uint8_t *buf, size_t n) {
    const size_t span =
        static_cast<size_t>(std::min<uint64_t>(n, kStubSearchLimit + 4 + kMaxBasicHeader + 4));
    const size_t last = std::min<size_t>(span, kStubSearchLimit);
    for (size_t p = 0; p + 4 <= span && p < last; ++p) {
        if (buf[p] != kId0 || buf[p + 1] != kId1)
            continue;
        const size_t size = buf[p + 2] | buf[p + 3] << 8;
        // Must come before `h` is used: it keeps the header and its CRC inside the buffer.
        if (size < kMinFirstHeaderSize || size > kMaxBasicHeader || p + 4 + size + 4 > span)
            continue;
        const uint8_t *h = buf + p + 4;
        // These cheap tests spare a CRC. A candidate that fails moves the search on by one byte,
        // so a false id cannot hide a real header that overlaps it.
        if (h[6] != kMainHeader || h[0] < kMinFirstHeaderSize || h[0] > size)
            continue;
        if (Crc(h, size) == Le32(h + size))
            return p;
    }
    return std::nullopt;
}

size_t RangeSource::Pull(uint8_t *buf, size_t n) {
    // Stops at the end of the range even when more is asked for. A short read advances by what
    // came, and 0 means the range is used up.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
    if (want == 0)
        return 0;
    const size_t got = file_->ReadSome(pos_, buf, want);
    pos_ += got;
    left_ -= got;
    return got;
}

} // namespace arj
