/*
 * Locates a ZIP's end record by searching the file's last bytes backwards, follows a ZIP64 locator
 * if one stands before it, then loads the central directory in one piece and splits it into
 * entries. ReadDirectory drives this; ReadZip64 fills the same Directory with the 64-bit count and
 * positions, and ReadZip64Field widens the values of one entry. Positions are worked out back from
 * the end, so cdStart must be settled before the directory is read.
 */
#include "zip_directory.h"

#include <algorithm>
#include <cstring>

#include "kit_io.h"
#include "kit_le.h"

namespace brenvik::zip {

namespace {

using Kind = DirectoryError::Kind;
using kit::LeN;

constexpr uint64_t kMax16 = 0xFFFF, kMax32 = 0xFFFFFFFF;
constexpr size_t kEndLen = 22, kLocatorLen = 20, kZip64Len = 56;
constexpr uint64_t kMaxDirectory = uint64_t{1} << 32;

[[noreturn]] void Fail(Kind kind, const std::string &why) {
    throw DirectoryError(kind, why);
}

// A short read becomes kCut here, so callers can index the result up to n without checking its
// length.
std::string Exactly(int fd, uint64_t at, size_t n) {
    std::string b = kit::ReadAt(fd, at, n);
    if (b.size() != n)
        Fail(Kind::kCut, "the archive is cut short");
    return b;
}

bool Is(const std::string &b, size_t at, const char *sig) {
    return b.size() >= at + 4 && std::memcmp(b.data() + at, sig, 4) == 0;
}

// A ZIP64 end record at `at` that ends exactly where the locator starts.
bool RecordEndsAt(int fd, uint64_t at, uint64_t locatorAt, std::string *rec) {
    if (at > locatorAt || locatorAt - at < kZip64Len)
        return false;
    *rec = kit::ReadAt(fd, at, kZip64Len);
    // The size field at offset 4 leaves out the signature and itself, 12 bytes: a plain 56-byte
    // record states 44.
    return rec->size() == kZip64Len && Is(*rec, 0, "PK\6\6") &&
           LeN(*rec, 4, 8) == locatorAt - at - 12;
}

void ReadZip64(int fd, Directory &d) {
    const std::string loc = Exactly(fd, d.locatorAt, kLocatorLen);
    // Disk of the ZIP64 record, then the number of disks (some writers leave that 0).
    if (LeN(loc, 4, 4) != 0 || LeN(loc, 16, 4) > 1)
        Fail(Kind::kMultiVolume, "a multi-volume archive");
    std::string rec;
    // With 1000 bytes put in front, a locator stating 5000 misses a record now at 6000; the
    // locator itself is then at 6056, and 6056 - 56 finds it.
    const uint64_t stated = LeN(loc, 8, 8);
    if (RecordEndsAt(fd, stated, d.locatorAt, &rec)) {
        d.zip64At = stated;
    } else if (d.locatorAt >= kZip64Len &&
               RecordEndsAt(fd, d.locatorAt - kZip64Len, d.locatorAt, &rec)) {
        d.zip64At = d.locatorAt - kZip64Len;
    } else {
        Fail(Kind::kDamaged, "the ZIP64 end record is not where its locator says");
    }
    if (LeN(rec, 16, 4) != 0 || LeN(rec, 20, 4) != 0)
        Fail(Kind::kMultiVolume, "a multi-volume archive");
    if (LeN(rec, 24, 8) != LeN(rec, 32, 8))
        Fail(Kind::kMultiVolume, "a multi-volume archive");
    d.count = LeN(rec, 32, 8);
    d.cdOffset = LeN(rec, 48, 8);
    d.zip64 = true;
    const uint64_t cdSize = LeN(rec, 40, 8);
    // Must come before the subtraction, which would otherwise wrap to a huge cdStart.
    if (cdSize > d.zip64At)
        Fail(Kind::kDamaged, "the central directory is larger than the file");
    d.cdStart = d.zip64At - cdSize;
}

// The ZIP64 field of an entry holds, in this order, the values whose 32-bit fields are
// saturated: size, compressed size, local header offset.
void ReadZip64Field(const std::string &cd, DirectoryEntry &e) {
    const size_t end = e.extraAt() + e.extraLen;
    for (size_t x = e.extraAt(); x + 4 <= end;) {
        const size_t id = LeN(cd, x, 2), len = LeN(cd, x + 2, 2);
        // A field that overruns the extra area ends the search without an error; saturated values
        // then stay 0xFFFFFFFF.
        if (x + 4 + len > end)
            return;
        if (id == 1) {
            size_t at = x + 4;
            // Moves on only for a saturated value, as the others take no room: with size and
            // offset saturated but not compressed size, size comes from the field's first 8 bytes
            // and offset from the next 8.
            auto take = [&](uint64_t &v, const char *what) {
                if (v != kMax32)
                    return false;
                if (at + 8 > x + 4 + len)
                    Fail(Kind::kDamaged, std::string("a ZIP64 field without the ") + what);
                v = LeN(cd, at, 8);
                at += 8;
                return true;
            };
            take(e.size, "size");
            take(e.compressed, "compressed size");
            if (take(e.localOffset, "local header offset")) {
                e.localOffsetAt = at - 8;
                e.localOffsetWidth = 8;
            }
            return;
        }
        x += 4 + len;
    }
}

} // namespace

Directory ReadDirectory(int fd, uint64_t size) {
    if (size < kEndLen)
        Fail(Kind::kNotZip, "too short");
    // The comment length has 16 bits, so the record starts within the last 22 + 65535 = 65557
    // bytes.
    const size_t tailLen = static_cast<size_t>(std::min<uint64_t>(size, kEndLen + kMax16));
    const uint64_t tailAt = size - tailLen;
    const std::string tail = Exactly(fd, tailAt, tailLen);
    size_t end = std::string::npos;
    // Tests i before lowering it, so the unsigned index ends at 0 without wrapping: a 22-byte file
    // starts at 1 and tries only 0.
    for (size_t i = tailLen - kEndLen + 1; i-- > 0;)
        if (Is(tail, i, "PK\5\6") && i + kEndLen + LeN(tail, i + 20, 2) == tailLen) {
            end = i;
            break;
        }
    if (end == std::string::npos)
        Fail(Kind::kNotZip, "no end record");

    Directory d;
    d.endAt = tailAt + end;
    d.comment = tail.substr(end + kEndLen);
    const uint64_t disk = LeN(tail, end + 4, 2), cdDisk = LeN(tail, end + 6, 2);
    d.count = LeN(tail, end + 10, 2);
    d.cdOffset = LeN(tail, end + 16, 4);
    const uint64_t cdSize32 = LeN(tail, end + 12, 4);
    if (d.endAt >= kLocatorLen && Is(Exactly(fd, d.endAt - kLocatorLen, 4), 0, "PK\6\7")) {
        d.locatorAt = d.endAt - kLocatorLen;
        ReadZip64(fd, d);
        // The end record may leave its disk numbers to the ZIP64 record, never contradict it.
        if ((disk != 0 && disk != kMax16) || (cdDisk != 0 && cdDisk != kMax16))
            Fail(Kind::kMultiVolume, "a multi-volume archive");
    } else {
        if (disk != 0 || cdDisk != 0)
            Fail(Kind::kMultiVolume, "a multi-volume archive");
        if (cdSize32 > d.endAt)
            Fail(Kind::kDamaged, "the central directory is larger than the file");
        d.cdStart = d.endAt - cdSize32;
    }
    // Keeps front() from wrapping. With endAt 900, size 100 and stated offset 300, cdStart is 800
    // and front() is 500.
    if (d.cdOffset > d.cdStart)
        Fail(Kind::kDamaged, "the central directory's offset lies past it");
    const uint64_t cdSize = d.cdEnd() - d.cdStart;
    if (cdSize > kMaxDirectory)
        Fail(Kind::kDamaged, "the central directory is too large");
    d.cd = Exactly(fd, d.cdStart, static_cast<size_t>(cdSize));

    const std::string &cd = d.cd;
    size_t p = 0;
    // Stops at the first bytes that are no entry; whatever is left makes p differ from cd.size()
    // and fails below.
    while (p + 46 <= cd.size() && Is(cd, p, "PK\1\2")) {
        DirectoryEntry e;
        e.at = p;
        e.nameLen = LeN(cd, p + 28, 2);
        e.extraLen = LeN(cd, p + 30, 2);
        e.commentLen = LeN(cd, p + 32, 2);
        e.length = 46 + e.nameLen + e.extraLen + e.commentLen;
        // An entry must fit before its fields are followed: ReadZip64Field checks only against the
        // extra field's end, not the buffer's.
        if (e.length > cd.size() - p)
            Fail(Kind::kDamaged, "a central directory entry runs past its end");
        e.compressed = LeN(cd, p + 20, 4);
        e.size = LeN(cd, p + 24, 4);
        e.localOffset = LeN(cd, p + 42, 4);
        e.localOffsetAt = p + 42;
        ReadZip64Field(cd, e);
        d.entries.push_back(e);
        p += e.length;
    }
    // A classic end record's count may be saturated by more entries than it can hold.
    if (p != cd.size() || (d.entries.size() != d.count && !(d.count == kMax16 && !d.zip64)))
        Fail(Kind::kDamaged,
             "the central directory does not hold the entries the end record counts");
    return d;
}

} // namespace brenvik::zip
