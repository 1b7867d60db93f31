/*
 * Decodes the block heads of an archive from a byte buffer the caller has filled, and checks their
 * CRCs. ParseBlockHead reads the seven bytes common to all blocks, and ParseMainHead and
 * ParseFileHead build on it, then read the fields of their own type. Both also report how many
 * bytes precede a possible embedded comment, the figure HeadCrcMatches takes as its second length
 * to try, so such a head is parsed before its CRC can be confirmed. Heads too short for their
 * required fields end in a KitError. The only state kept between calls is the per-thread hour
 * cache in DosTimeToUnix.
 */
#include "rar4_blocks.h"

#include <zlib.h>

#include <ctime>

#include "kit_codes.h"
#include "kit_entry.h"
#include "rar4_names.h"

namespace rar4 {

namespace {

uint16_t Le16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t *p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

[[noreturn]] void Short(const char *what) {
    throw kit::KitError(kit::kCorruptArchive,
                        std::string("damaged ") + what + " header (too short)");
}

// Extended time: per time a 4-bit mode (present, one second more, 0-3 bytes of the 100 ns
// fraction); times other than mtime carry their own DOS time first.
void ParseExtTime(const uint8_t *head, size_t size, size_t &pos, FileHead &fh) {
    if (pos + 2 > size)
        Short("file");
    const unsigned modes = Le16(head + pos);
    pos += 2;
    // The fourth time has no field to go to, but its bytes are still walked and bounds-checked.
    kit::MemberTime *times[4] = {&fh.mtime, &fh.ctime, &fh.atime, nullptr};
    for (int i = 0; i < 4; i++) {
        // The first time has the highest nibble: modes 0xB000 gives mtime mode 0xB, present with
        // three fraction bytes and no added second.
        const unsigned mode = (modes >> ((3 - i) * 4)) & 0xF;
        if (!(mode & 8))
            continue;
        int64_t sec = 0;
        if (i == 0) {
            sec = DosTimeToUnix(fh.dosTime);
        } else {
            if (pos + 4 > size)
                Short("file");
            sec = DosTimeToUnix(Le32(head + pos));
            pos += 4;
        }
        const unsigned count = mode & 3;
        if (pos + count > size)
            Short("file");
        uint32_t fraction = 0; // in 100 ns, the bytes given are the high ones
        // With two bytes 0x34 0x12 the shifts are 8 and 16, giving 0x123400, or 0.119296 s.
        for (unsigned j = 0; j < count; j++)
            fraction |= uint32_t(head[pos++]) << ((j + 3 - count) * 8);
        // DOS times count in steps of two seconds, so this bit restores an odd second.
        if (mode & 4)
            sec++;
        // Three bytes can hold up to 16777215, more than the 10000000 units in a second; the cap
        // keeps nsec below 1000000000.
        if (fraction >= 10000000)
            fraction = 9999999;
        if (times[i] != nullptr) {
            times[i]->sec = sec;
            times[i]->nsec = int32_t(fraction * 100);
            times[i]->set = true;
        }
    }
}

} // namespace

BlockHead ParseBlockHead(const uint8_t *p) {
    BlockHead h;
    h.crc = Le16(p);
    h.type = p[2];
    h.flags = Le16(p + 3);
    h.size = Le16(p + 5);
    return h;
}

bool HeadCrcMatches(const uint8_t *head, size_t size, size_t coveredSize) {
    const uint16_t stored = Le16(head);
    auto crc16 = [&](size_t n) { return uint16_t(crc32(0, head + 2, uInt(n - 2)) & 0xFFFF); };
    if (size >= 2 && crc16(size) == stored)
        return true;
    // The lower bound rejects the default 0, which would also make n - 2 wrap around.
    return coveredSize >= kHeadSize && coveredSize < size && crc16(coveredSize) == stored;
}

size_t OwnerNamesAfterHead(const uint8_t *head, size_t size) {
    constexpr size_t kOwnerHeadSize = 18; // head, data size, sub-type, level, two name sizes
    constexpr uint16_t kUnixOwnerSubType = 0x0101;
    if (size != kOwnerHeadSize || head[2] != kSubBlock || Le16(head + 11) != kUnixOwnerSubType)
        return 0;
    return size_t(Le16(head + 14)) + Le16(head + 16);
}

bool OwnerHeadCrcMatches(const uint8_t *head, size_t size, const uint8_t *names, size_t n) {
    if (size < kHeadSize)
        return false;
    // The first result seeds the second call, which equals one CRC over head and names laid end to
    // end.
    uLong crc = crc32(0, head + 2, uInt(size - 2));
    crc = crc32(crc, names, uInt(n));
    return uint16_t(crc & 0xFFFF) == Le16(head);
}

uint64_t BlockDataSize(const uint8_t *head, size_t size) {
    const BlockHead h = ParseBlockHead(head);
    if (h.type == kFileBlock || h.type == kNewSubBlock) {
        if (size < 11)
            return 0;
        uint64_t n = Le32(head + 7);
        // A large-file head cut before byte 36 yields the low half alone here; ParseFileHead
        // throws for it.
        if ((h.flags & kFileLarge) && size >= 36)
            n |= uint64_t(Le32(head + 32)) << 32;
        return n;
    }
    if ((h.flags & kLongBlock) && size >= 11)
        return Le32(head + 7);
    return 0;
}

MainHead ParseMainHead(const uint8_t *head, size_t size) {
    MainHead m;
    m.flags = ParseBlockHead(head).flags;
    size_t fixed = kHeadSize + 6 + ((m.flags & kMainEncryptVersion) ? 1 : 0);
    if (size < kHeadSize + 6)
        Short("main");
    // A 13-byte head whose flags promise the extra byte is accepted, and crcCovered stays within
    // the head.
    if (fixed > size)
        fixed = size;
    m.crcCovered = fixed;
    // RAR 1.5-2.x keep the archive comment inside the main head, as a comment block.
    if ((m.flags & kMainComment) && size >= fixed + kHeadSize && head[fixed + 2] == kCommentBlock)
        m.commentOffset = fixed;
    return m;
}

// Moves `pos` through the variable part in stored order: high size halves, name, then either a
// comment or salt and extended times. A step that fails to advance it would shift all later
// fields.
FileHead ParseFileHead(const uint8_t *head, size_t size) {
    FileHead fh;
    const BlockHead h = ParseBlockHead(head);
    fh.type = h.type;
    fh.flags = h.flags;
    if (size < 32)
        Short("file");
    fh.packSize = Le32(head + 7);
    fh.unpSize = Le32(head + 11);
    fh.hostOs = head[15];
    fh.fileCrc = Le32(head + 16);
    fh.dosTime = Le32(head + 20);
    fh.unpVer = head[24];
    fh.method = head[25];
    const size_t nameSize = Le16(head + 26);
    fh.attr = Le32(head + 28);
    size_t pos = 32;
    if (fh.flags & kFileLarge) {
        if (pos + 8 > size)
            Short("file");
        fh.packSize |= uint64_t(Le32(head + 32)) << 32;
        fh.unpSize |= uint64_t(Le32(head + 36)) << 32;
        pos += 8;
    }
    if (pos + nameSize > size)
        Short("file");
    fh.rawName.assign(reinterpret_cast<const char *>(head + pos), nameSize);
    pos += nameSize;
    fh.crcCovered = pos;
    if (fh.type == kFileBlock) {
        DecodedName dn = DecodeFileName(fh.rawName, fh.flags & kFileUnicode);
        fh.name = std::move(dn.name);
        fh.nameDecoded = dn.decoded;
        fh.nameProblem = std::move(dn.problem);
    } else {
        fh.name = fh.rawName; // a service name: CMT, RR, STM ...
    }
    fh.mtime.sec = DosTimeToUnix(fh.dosTime);
    // A zero DOS time leaves mtime unset, unless the extended times set it later.
    fh.mtime.set = fh.dosTime != 0;
    // RAR 1.5-2.x keep a member's comment inside its head, right after the name.
    if (fh.type == kFileBlock && (fh.flags & kFileComment) && pos + kHeadSize <= size &&
        head[pos + 2] == kCommentBlock) {
        fh.commentOffset = pos;
        // The bytes after the name belong to the comment block here, so reading on would take them
        // for a salt or times.
        return fh;
    }
    if (fh.flags & kFileSalt) {
        if (pos + 8 > size)
            Short("file");
        std::copy(head + pos, head + pos + 8, fh.salt);
        fh.hasSalt = true;
        pos += 8;
    }
    if ((fh.flags & kFileExtTime) && fh.type == kFileBlock)
        ParseExtTime(head, size, pos, fh);
    return fh;
}

int64_t DosTimeToUnix(uint32_t dosTime) {
    // mktime looks the zone up again on every call; members of one archive mostly share the
    // hour, so the start of the last hour asked for is kept (zone rules change on the hour).
    thread_local uint32_t lastHour = ~0u;
    thread_local int64_t lastHourStart = 0;
    const uint32_t hour = dosTime & ~0x7FFu;
    const int64_t inHour = int64_t((dosTime >> 5) & 0x3F) * 60 + int64_t(dosTime & 0x1F) * 2;
    // The initial all-ones value never equals a masked hour, whose low 11 bits are zero, so a
    // thread's first call computes. For low bits 0x6B2F (13:25:30), 1530 seconds are added to the
    // start of 13:00.
    if (hour == lastHour)
        return lastHourStart + inHour;
    std::tm tm{};
    tm.tm_hour = int((dosTime >> 11) & 0x1F);
    tm.tm_mday = int((dosTime >> 16) & 0x1F);
    tm.tm_mon = int(((dosTime >> 21) & 0x0F)) - 1;
    tm.tm_year = int(((dosTime >> 25) & 0x7F)) + 80;
    // Leaves it to mktime to find whether daylight saving time applies.
    tm.tm_isdst = -1;
    // mktime would turn day 0 into the last day of the month before; with the month clamp below, a
    // zero date becomes 1 January 1980.
    if (tm.tm_mday == 0)
        tm.tm_mday = 1;
    if (tm.tm_mon < 0)
        tm.tm_mon = 0;
    const time_t t = mktime(&tm);
    lastHour = hour;
    // A failed conversion is cached as 0, so times in that hour come out as seconds just after the
    // epoch.
    lastHourStart = t == time_t(-1) ? 0 : int64_t(t);
    return lastHourStart + inHour;
}

} // namespace rar4
