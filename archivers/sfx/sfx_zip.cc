/*
 * Prepares a ZIP for standing `shift` bytes further into a file. The directory and the end records
 * are copied into memory and their offset fields overwritten in place, so no length changes and
 * the caller can write both straight after the unchanged member data.
 */
#include "sfx_zip.h"

#include "kit_entry.h"
#include "kit_io.h"
#include "kit_le.h"
#include "zip_directory.h"

namespace brenvik::sfx {

namespace {

using kit::KitError;

using kit::LeN;
using kit::PutLe;

// 0xFFFFFFFF itself is refused too, since in a ZIP it means that the real value is in a ZIP64
// field. The largest result is 0xFFFFFFFE.
uint64_t Moved32(uint64_t v, uint64_t by, const char *what) {
    if (v + by >= 0xFFFFFFFFu)
        throw KitError(kit::kUnsupportedCommand,
                       std::string("the ZIP archive has no 64-bit field for the moved ") + what);
    return v + by;
}

zip::Directory Read(int fd, uint64_t size) {
    try {
        return zip::ReadDirectory(fd, size);
    } catch (const zip::DirectoryError &e) {
        if (e.kind() == zip::DirectoryError::Kind::kCut)
            throw KitError(kit::kArchiveNotFound,
                           "cannot read the ZIP archive: " + std::string(e.what()));
        throw KitError(kit::kNotAnArchive,
                       "not a ZIP archive that can be moved: " + std::string(e.what()));
    }
}

} // namespace

ZipTail MoveZip(int fd, uint64_t size, uint64_t shift, uint32_t appended) {
    zip::Directory d = Read(fd, size);
    const size_t endLen = 22;
    if (d.comment.size() + appended > 0xFFFF)
        throw KitError(kit::kUnsupportedCommand, "the ZIP archive's comment is too long");
    // Bytes already in front of the ZIP (a program it was written behind) move the offsets too.
    const uint64_t by = shift + d.front();

    ZipTail out;
    out.cdStart = d.cdStart;
    out.tailStart = d.cdEnd();
    out.cd = std::move(d.cd);
    // The width tells where an entry keeps its offset: 8 bytes in the ZIP64 extra field, else 4 in
    // the entry itself.
    for (const zip::DirectoryEntry &e : d.entries) {
        if (e.localOffsetWidth == 8)
            PutLe(out.cd, e.localOffsetAt, e.localOffset + by, 8);
        else
            PutLe(out.cd, e.localOffsetAt, Moved32(e.localOffset, by, "local header offset"), 4);
    }

    // The records after the central directory: ZIP64 record and locator, the end record.
    out.tail = kit::ReadAt(fd, out.tailStart, static_cast<size_t>(size - out.tailStart));
    if (out.tail.size() != size - out.tailStart || d.endAt + endLen > size)
        throw KitError(kit::kArchiveNotFound, "cannot read the ZIP archive");
    const size_t end = static_cast<size_t>(d.endAt - out.tailStart);
    // Byte 48 of the ZIP64 record is the directory's offset, written on the footing that the
    // record opens the tail. That stored offset grows by `by`, but the locator gets `zip64At`, a
    // real file position that already counts the bytes in front, plus `shift` alone.
    if (d.zip64) {
        PutLe(out.tail, 48, d.cdOffset + by, 8);
        // The locator's record offset: where the record now stands.
        PutLe(out.tail, static_cast<size_t>(d.locatorAt - out.tailStart) + 8, d.zip64At + shift, 8);
    }
    const uint64_t cd32 = LeN(out.tail, end + 16, 4);
    // 0xFFFFFFFF sends readers to the ZIP64 record for the offset, so it must stay.
    if (cd32 != 0xFFFFFFFFu)
        PutLe(out.tail, end + 16, Moved32(cd32, by, "central directory offset"), 4);
    PutLe(out.tail, end + 20, d.comment.size() + appended, 2);
    return out;
}

} // namespace brenvik::sfx
