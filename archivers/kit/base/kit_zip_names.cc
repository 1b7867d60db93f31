/*
 * Gathers the names in a ZIP's central directory that carry no sign of their encoding, as evidence
 * for guessing it. ZipNameEvidence finds the end record in the file's tail, follows the ZIP64
 * records when the counts overflow, then walks the directory through a Cursor. ZipUnicodePath
 * tells it which entries already have a verified UTF-8 name.
 */
#include "kit_zip_names.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "kit_le.h"

namespace kit {

namespace {

constexpr size_t kPiece = 1 << 20;

// The directory read forwards in pieces.
class Cursor {
public:
    Cursor(const ReadAtFn &readAt, uint64_t at, uint64_t end)
        : readAt_(readAt), at_(at), end_(end) {}
    // The next `n` bytes, or false when the directory ends first.
    bool Take(size_t n, std::string *out) {
        // at_ never passes end_, so the subtraction cannot wrap, as at_ + n might.
        if (n > end_ - at_)
            return false;
        if (at_ < bufAt_ || at_ + n > bufAt_ + buf_.size()) {
            bufAt_ = at_;
            buf_ = readAt_(at_, static_cast<size_t>(
                                    std::min<uint64_t>(end_ - at_, std::max<uint64_t>(n, kPiece))));
            if (buf_.size() < n)
                return false;
        }
        out->assign(buf_, static_cast<size_t>(at_ - bufAt_), n);
        at_ += n;
        return true;
    }

private:
    // Held by reference: the function must outlive the cursor.
    const ReadAtFn &readAt_;
    uint64_t at_, end_;
    uint64_t bufAt_ = 0;
    std::string buf_;
};

bool WindowsHost(unsigned host) {
    return host == 0 || host == 6 || host == 10 || host == 14; // FAT, HPFS, NTFS, VFAT
}

} // namespace

std::optional<std::string> ZipUnicodePath(const std::string &extra, const std::string &rawName) {
    for (size_t i = 0; i + 4 <= extra.size();) {
        const uint32_t id = Le16(extra, i), len = Le16(extra, i + 2);
        if (i + 4 + len > extra.size())
            return std::nullopt;
        // The field holds a version byte, a CRC-32 of the stored name and the UTF-8 text, so a len
        // of 9 leaves 4 bytes of text.
        if (id == 0x7075 && len >= 5 && static_cast<unsigned char>(extra[i + 4]) == 1) {
            const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(rawName.data()),
                                    static_cast<uInt>(rawName.size()));
            std::string text = extra.substr(i + 9, len - 5);
            // A CRC that does not match means the field belongs to another name, as after a rename
            // by a tool that does not know the field.
            if (Le32(extra, i + 5) != static_cast<uint32_t>(crc) || !IsValidUtf8(text))
                return std::nullopt;
            return text;
        }
        i += 4 + len;
    }
    return std::nullopt;
}

NameEvidence ZipNameEvidence(const ReadAtFn &readAt, uint64_t size) {
    NameEvidence ev;
    if (size < 22)
        return ev;
    // The end record takes 22 bytes and its comment at most 65535, so it starts within this tail.
    const size_t tailLen = static_cast<size_t>(std::min<uint64_t>(size, 22 + 0xFFFF));
    const uint64_t tailAt = size - tailLen;
    const std::string tail = readAt(tailAt, tailLen);
    if (tail.size() != tailLen)
        return ev;
    // The last end record whose comment fits in the file.
    size_t eocd = std::string::npos;
    for (size_t i = tailLen - 22 + 1; i-- > 0;)
        if (std::memcmp(tail.data() + i, "PK\5\6", 4) == 0 &&
            i + 22 + Le16(tail, i + 20) <= tailLen) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos)
        return ev;
    uint64_t count = Le16(tail, eocd + 10), cdSize = Le32(tail, eocd + 12);
    uint64_t cdEnd = tailAt + eocd; // the directory ends where the records after it start
    // A field with all bits set says the real value is in the ZIP64 record, reached through the
    // 20-byte locator just before the end record.
    if ((count == 0xFFFF || cdSize == 0xFFFFFFFF) && cdEnd >= 20) {
        const std::string loc = readAt(cdEnd - 20, 20);
        if (loc.size() == 20 && std::memcmp(loc.data(), "PK\6\7", 4) == 0) {
            const uint64_t at = LeN(loc, 8, 8);
            const std::string rec = at < cdEnd ? readAt(at, 56) : std::string();
            if (rec.size() == 56 && std::memcmp(rec.data(), "PK\6\6", 4) == 0) {
                count = LeN(rec, 32, 8);
                cdSize = LeN(rec, 40, 8);
                // The ZIP64 record follows the directory directly, so the directory ends there and
                // not at the end record.
                cdEnd = at;
            }
        }
    }
    // Measured back from its end, the directory is found also behind a program in front.
    if (cdSize > cdEnd)
        return ev;
    // With the end at 10000 and a size of 600 the walk starts at 9400, whatever offset the archive
    // states.
    Cursor cur(readAt, cdEnd - cdSize, cdEnd);
    size_t windows = 0, others = 0;
    std::string fixed, name, rest;
    // A count larger than the directory does no harm: the walk stops at the first entry that is
    // cut short or lacks its signature.
    for (uint64_t k = 0; k < count && !ev.Full(); ++k) {
        if (!cur.Take(46, &fixed) || std::memcmp(fixed.data(), "PK\1\2", 4) != 0)
            break;
        const unsigned host = static_cast<unsigned char>(fixed[5]);
        const bool utf8 = (Le16(fixed, 8) & 0x800) != 0;
        const size_t nameLen = Le16(fixed, 28), extraLen = Le16(fixed, 30),
                     commentLen = Le16(fixed, 32);
        if (!cur.Take(nameLen, &name) || !cur.Take(extraLen + commentLen, &rest))
            break;
        if (utf8 || ZipUnicodePath(rest.substr(0, extraLen), name))
            continue;
        const size_t before = ev.names.size();
        ev.Add(name);
        // The host counts only when Add kept the name, so it describes the same entries as the
        // evidence.
        if (ev.names.size() != before)
            ++(WindowsHost(host) ? windows : others);
    }
    ev.windowsHost = windows > 0 && others == 0;
    return ev;
}

} // namespace kit
