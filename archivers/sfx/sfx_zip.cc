#include "sfx_zip.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit_entry.h"
#include "kit_io.h"
#include "kit_le.h"

namespace brenvik::sfx {

namespace {

using kit::KitError;

using kit::LeN;
using kit::PutLe;

// Exactly `n` bytes at `offset`; a short read means the archive cannot be moved behind a stub.
std::string ReadAt(int fd, uint64_t offset, size_t n) {
    std::string b = kit::ReadAt(fd, offset, n);
    if (b.size() != n)
        throw KitError(kit::kArchiveNotFound, "cannot read the ZIP archive");
    return b;
}

[[noreturn]] void NotZip(const std::string &why) {
    throw KitError(kit::kNotAnArchive, "not a ZIP archive that can be moved: " + why);
}

uint64_t Moved32(uint64_t v, uint64_t by, const char *what) {
    if (v + by >= 0xFFFFFFFFu)
        throw KitError(kit::kUnsupportedCommand,
                       std::string("the ZIP archive has no 64-bit field for the moved ") + what);
    return v + by;
}

} // namespace

ZipTail MoveZip(int fd, uint64_t size, uint64_t shift, uint32_t appended) {
    if (size < 22)
        NotZip("too short");
    const size_t tailLen = static_cast<size_t>(std::min<uint64_t>(size, 22 + 0xFFFF));
    const uint64_t tailAt = size - tailLen;
    const std::string end = ReadAt(fd, tailAt, tailLen);
    // The last end record whose comment reaches exactly to the end of the file.
    size_t eocd = std::string::npos;
    for (size_t i = tailLen - 22 + 1; i-- > 0;)
        if (std::memcmp(end.data() + i, "PK\5\6", 4) == 0 &&
            i + 22 + LeN(end, i + 20, 2) == tailLen) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos)
        NotZip("no end record");
    const uint64_t eocdPos = tailAt + eocd;
    if (LeN(end, eocd + 4, 2) != 0 || LeN(end, eocd + 6, 2) != 0)
        NotZip("a multi-volume archive");
    uint64_t cdSize = LeN(end, eocd + 12, 4), cdOffset = LeN(end, eocd + 16, 4);
    uint64_t entries = LeN(end, eocd + 10, 2);
    const uint32_t comment = static_cast<uint32_t>(LeN(end, eocd + 20, 2));
    if (comment + appended > 0xFFFF)
        throw KitError(kit::kUnsupportedCommand, "the ZIP archive's comment is too long");

    // ZIP64: a locator right before the end record names the ZIP64 end record.
    bool zip64 = false;
    uint64_t z64Pos = 0;
    std::string z64;
    if (eocdPos >= 20) {
        std::string loc = ReadAt(fd, eocdPos - 20, 20);
        if (std::memcmp(loc.data(), "PK\6\7", 4) == 0) {
            zip64 = true;
            // Its stated offset is where the ZIP believed it; find the record by its place.
            if (eocdPos < 20 + 56)
                NotZip("a ZIP64 locator without its record");
            const uint64_t stated = LeN(loc, 8, 8);
            // The record sits right before the locator unless it carries extensible data.
            std::string head = ReadAt(fd, eocdPos - 20 - 56, 56);
            if (std::memcmp(head.data(), "PK\6\6", 4) != 0 || LeN(head, 4, 8) != 44)
                NotZip("a ZIP64 end record with extensible data");
            z64Pos = eocdPos - 20 - 56;
            (void)stated;
            z64 = head;
            entries = LeN(z64, 32, 8);
            cdSize = LeN(z64, 40, 8);
            cdOffset = LeN(z64, 48, 8);
        }
    }
    const uint64_t cdEnd = zip64 ? z64Pos : eocdPos;
    if (cdSize > cdEnd)
        NotZip("the central directory is larger than the file");
    const uint64_t cdStart = cdEnd - cdSize;
    if (cdOffset > cdStart)
        NotZip("the central directory's offset lies past it");
    // Bytes already in front of the ZIP (a program it was written behind) move the offsets too.
    const uint64_t by = shift + (cdStart - cdOffset);

    ZipTail out;
    out.cdStart = cdStart;
    out.tailStart = cdEnd;
    out.cd = ReadAt(fd, cdStart, static_cast<size_t>(cdSize));
    std::string &cd = out.cd;
    size_t p = 0;
    uint64_t seen = 0;
    while (p + 46 <= cd.size() && std::memcmp(cd.data() + p, "PK\1\2", 4) == 0) {
        const size_t nameLen = LeN(cd, p + 28, 2), extraLen = LeN(cd, p + 30, 2),
                     commentLen = LeN(cd, p + 32, 2);
        const size_t next = p + 46 + nameLen + extraLen + commentLen;
        if (next > cd.size())
            NotZip("a central directory entry runs past its end");
        const uint64_t local = LeN(cd, p + 42, 4);
        if (local != 0xFFFFFFFFu) {
            PutLe(cd, p + 42, Moved32(local, by, "local header offset"), 4);
        } else {
            // The 64-bit offset in the ZIP64 extra field, after the sizes that overflowed.
            size_t e = p + 46 + nameLen, eEnd = e + extraLen;
            bool done = false;
            while (e + 4 <= eEnd && !done) {
                const size_t id = LeN(cd, e, 2), len = LeN(cd, e + 2, 2);
                if (e + 4 + len > eEnd)
                    break;
                if (id == 1) {
                    size_t at = e + 4;
                    if (LeN(cd, p + 24, 4) == 0xFFFFFFFFu)
                        at += 8;
                    if (LeN(cd, p + 20, 4) == 0xFFFFFFFFu)
                        at += 8;
                    if (at + 8 > e + 4 + len)
                        NotZip("a ZIP64 field without the offset");
                    PutLe(cd, at, LeN(cd, at, 8) + by, 8);
                    done = true;
                }
                e += 4 + len;
            }
            if (!done)
                NotZip("an entry's 64-bit offset is missing");
        }
        p = next;
        ++seen;
    }
    if (p != cd.size() || (seen != entries && !(entries == 0xFFFF && !zip64)))
        NotZip("the central directory does not hold the entries the end record counts");

    // The records after the central directory: ZIP64 record and locator, the end record.
    out.tail = ReadAt(fd, cdEnd, static_cast<size_t>(size - cdEnd));
    const size_t e = static_cast<size_t>(eocdPos - cdEnd);
    if (zip64) {
        PutLe(out.tail, 48, cdOffset + by, 8);
        PutLe(out.tail, 56 + 8, z64Pos + shift, 8); // the locator's record offset
    }
    const uint64_t cd32 = LeN(out.tail, e + 16, 4);
    if (cd32 != 0xFFFFFFFFu)
        PutLe(out.tail, e + 16, Moved32(cd32, by, "central directory offset"), 4);
    PutLe(out.tail, e + 20, comment + appended, 2);
    return out;
}

} // namespace brenvik::sfx
