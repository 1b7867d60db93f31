/*
 * Writes, finds and checks the trailer that locates the archive inside a program. ReadTrailer
 * looks at the last bytes of the file first and then, for a ZIP, right behind the ELF image, whose
 * end ProgramImageEnd works out from the header tables. Both decoders accept a trailer only if its
 * offset and size fit the file exactly. The result then goes to PayloadCrc, which reads the
 * stretch it names, and to ArchiveWindow, which tells a reader what part of the file to open.
 */
#include "sfx_trailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// The fields add up to 8+8+4+2+2+8 = 32 bytes, in the order in which both decoders read them.
// `leading` is not stored: the place where the trailer is found tells it.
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
    // Without the magic `why` stays untouched, which ReadTrailer relies on to tell a file with no
    // trailer here from one with a damaged trailer.
    if (fileSize < kTrailerSize || std::memcmp(b + 24, kMagic, 8) != 0)
        return std::nullopt;
    Trailer t;
    t.offset = LeN(b, 8);
    t.size = LeN(b + 8, 8);
    t.crc = static_cast<uint32_t>(LeN(b + 16, 4));
    const uint64_t tag = LeN(b + 20, 2);
    const uint64_t length = LeN(b + 22, 2);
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

std::optional<Trailer> DecodeLeadingTrailer(const unsigned char *b, uint64_t at,
                                            uint64_t fileSize) {
    // `at` comes from the ELF header and may lie past the file's end; it is compared first so that
    // the subtraction cannot wrap.
    if (at > fileSize || fileSize - at < kTrailerSize || std::memcmp(b + 24, kMagic, 8) != 0)
        return std::nullopt;
    Trailer t;
    t.offset = LeN(b, 8);
    t.size = LeN(b + 8, 8);
    t.crc = static_cast<uint32_t>(LeN(b + 16, 4));
    t.leading = true;
    // Only a ZIP stands behind a leading trailer; its payload is the rest of the file exactly.
    if (LeN(b + 20, 2) != static_cast<uint16_t>(Format::kZip) || LeN(b + 22, 2) != kTrailerSize ||
        t.offset != at + kTrailerSize || t.size != fileSize - t.offset || t.size == 0)
        return std::nullopt;
    return t;
}

std::optional<uint64_t> ProgramImageEnd(const std::string &head) {
    const auto *h = reinterpret_cast<const unsigned char *>(head.data());
    if (head.size() < 64 ||
        std::memcmp(h,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        h[4] != 2 || h[5] != 1)
        return std::nullopt;
    const uint64_t phoff = LeN(h + 0x20, 8), shoff = LeN(h + 0x28, 8);
    const uint64_t phentsize = LeN(h + 0x36, 2), phnum = LeN(h + 0x38, 2);
    const uint64_t shentsize = LeN(h + 0x3A, 2), shnum = LeN(h + 0x3C, 2);
    // The whole program header table must lie within `head`, as the loop below reads from it. 56
    // bytes is the size of a 64-bit program header; ten of them at offset 64 end at 624, well
    // inside a head of 4096 bytes.
    if (phentsize < 56 || phnum == 0 || phoff > head.size() ||
        phnum * phentsize > head.size() - phoff)
        return std::nullopt;
    // The section headers often come last in an ELF file: 30 headers of 64 bytes at 900000 end at
    // 901920. The loop moves the end further if a segment reaches past them.
    uint64_t end = shoff + shnum * shentsize; // sizes of 16 bits: no overflow past 2^64
    if (shoff > (uint64_t{1} << 48))
        return std::nullopt;
    for (uint64_t i = 0; i < phnum; ++i) {
        const unsigned char *p = h + phoff + i * phentsize;
        const uint64_t offset = LeN(p + 8, 8), filesz = LeN(p + 0x20, 8);
        // The limits keep offset + filesize far below 2^64, so a huge value cannot wrap round to a
        // small end.
        if (offset > (uint64_t{1} << 48) || filesz > (uint64_t{1} << 48))
            return std::nullopt;
        end = std::max(end, offset + filesz);
    }
    return end;
}

std::optional<Trailer> ReadTrailer(int fd, std::string *why) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < kTrailerSize)
        return std::nullopt;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    unsigned char b[kTrailerSize];
    const off_t at = st.st_size - static_cast<off_t>(kTrailerSize);
    if (pread(fd, b, sizeof b, at) != static_cast<ssize_t>(sizeof b))
        return std::nullopt;
    if (auto t = DecodeTrailer(b, fileSize, why))
        return t;
    // The magic was there but the fields were wrong, so the reason is kept and no second place is
    // tried. `why` must therefore be empty when it is passed in.
    if (why != nullptr && !why->empty())
        return std::nullopt;
    // A ZIP's trailer, right behind the program image.
    std::string head(4096, '\0');
    const ssize_t n = pread(fd, head.data(), head.size(), 0);
    if (n <= 0)
        return std::nullopt;
    head.resize(static_cast<size_t>(n));
    const std::optional<uint64_t> end = ProgramImageEnd(head);
    if (!end || *end >= fileSize ||
        pread(fd, b, sizeof b, static_cast<off_t>(*end)) != static_cast<ssize_t>(sizeof b))
        return std::nullopt;
    return DecodeLeadingTrailer(b, *end, fileSize);
}

// Reads in blocks of up to 1 MiB and only computes; comparing with `t.crc` is left to the caller.
// `*crc` is set on success alone.
bool PayloadCrc(int fd, const Trailer &t, uint32_t *crc, std::string *why) {
    std::vector<unsigned char> buf(1 << 20);
    uLong c = crc32(0, nullptr, 0);
    uint64_t pos = 0;
    while (pos < t.size) {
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
        return {0, t.offset + t.size + (t.leading ? 0 : kTrailerSize)};
    return {t.offset, t.size};
}

std::optional<Trailer> TrailerOfFile(const std::string &path, Format format) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; ReadTrailer then turns
    // down whatever is not a regular file.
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
