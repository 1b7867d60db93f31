/*
 * Writes and reads back the fixed-size record at the end of a self-extracting program that says
 * where its archive lies. EncodeTrailer and DecodeTrailer work over the same byte offsets, so a
 * change to one needs the same change to the other. TrailerOfFile opens a path and goes through
 * ReadTrailer to DecodeTrailer, none of which reads the payload. PayloadCrc computes the sum and
 * leaves the comparison with the stored one to its caller, while ArchiveWindow turns a decoded
 * trailer into the range a reader is given.
 */
#include "sfx_trailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kit_le.h"

namespace brenvik::sfx {

namespace {

using kit::AppendLe;
using kit::LeN;

} // namespace

const char *FormatName(Format f) {
    switch (f) {
    case Format::kZip:
        return "ZIP";
    case Format::kLzh:
        return "LZH";
    case Format::kCab:
        return "CAB";
    case Format::kGza:
        return "GZA";
    case Format::kBza:
        return "BZA";
    }
    return "?";
}

std::string EncodeTrailer(const Trailer &t) {
    std::string s;
    AppendLe(s, t.offset, 8);
    AppendLe(s, t.size, 8);
    AppendLe(s, t.crc, 4);
    AppendLe(s, static_cast<uint16_t>(t.format), 2);
    AppendLe(s, kTrailerSize, 2);
    s.append(kMagic, 8);
    return s;
}

std::optional<Trailer> DecodeTrailer(const unsigned char *b, uint64_t fileSize, std::string *why) {
    // Without the magic `why` stays untouched, so a caller can tell a file with no trailer (empty
    // text) from one with a damaged trailer.
    if (fileSize < kTrailerSize || std::memcmp(b + 24, kMagic, 8) != 0)
        return std::nullopt;
    Trailer t;
    t.offset = LeN(b, 8);
    t.size = LeN(b + 8, 8);
    t.crc = static_cast<uint32_t>(LeN(b + 16, 4));
    const uint64_t tag = LeN(b + 20, 2);
    const uint64_t length = LeN(b + 22, 2);
    // In a 1000-byte file this is 968, so an offset of 600 goes only with a size of 368. The
    // offset is compared with it first, because the unsigned subtraction after that would wrap.
    const uint64_t end = fileSize - kTrailerSize;
    if (length != kTrailerSize || tag < 1 || tag > 5) {
        if (why != nullptr)
            *why = "the trailer is of an unknown kind";
        return std::nullopt;
    }
    // The payload must end exactly where the trailer begins: nothing unchecked in between.
    if (t.offset > end || t.size != end - t.offset || t.size == 0) {
        if (why != nullptr)
            *why = "the trailer does not match the file's size (truncated or damaged)";
        return std::nullopt;
    }
    t.format = static_cast<Format>(tag);
    return t;
}

std::optional<Trailer> ReadTrailer(int fd, std::string *why) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < kTrailerSize)
        return std::nullopt;
    unsigned char b[kTrailerSize];
    const off_t at = st.st_size - static_cast<off_t>(kTrailerSize);
    if (pread(fd, b, sizeof b, at) != static_cast<ssize_t>(sizeof b))
        return std::nullopt;
    return DecodeTrailer(b, static_cast<uint64_t>(st.st_size), why);
}

bool PayloadCrc(int fd, const Trailer &t, uint32_t *crc, std::string *why) {
    std::vector<unsigned char> buf(1 << 20);
    uLong c = crc32(0, nullptr, 0);
    uint64_t pos = 0;
    while (pos < t.size) {
        // The last block is cut to what is left of the payload, which keeps the trailer's own
        // bytes out of the sum.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), t.size - pos));
        const ssize_t r = pread(fd, buf.data(), want, static_cast<off_t>(t.offset + pos));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (why != nullptr)
                *why = r < 0 ? std::string("cannot read: ") + std::strerror(errno)
                             : std::string("the file ends inside the archive");
            return false;
        }
        c = crc32(c, buf.data(), static_cast<uInt>(r));
        pos += static_cast<uint64_t>(r);
    }
    *crc = static_cast<uint32_t>(c);
    return true;
}

kit::FileWindow ArchiveWindow(const Trailer &t) {
    // The ZIP's offsets count from the start of the program (as unzip and bsdtar read it), so
    // its reader sees the program too; the other formats see their archive alone.
    if (t.format == Format::kZip)
        return {0, t.offset + t.size + kTrailerSize};
    return {t.offset, t.size};
}

std::optional<Trailer> TrailerOfFile(const std::string &path, Format format) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; ReadTrailer then turns
    // away whatever is not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    auto t = ReadTrailer(fd, nullptr);
    close(fd);
    if (!t || t->format != format)
        return std::nullopt;
    return t;
}

} // namespace brenvik::sfx
