/*
 * Reads LZH members one at a time straight from the file with pread. ReadHeader turns the header
 * at an offset into an LzhHeader: it checks the fixed part for its level, gathers the extension
 * chain into an Extensions, then settles sizes, name, type and attributes from both. Next
 * remembers where the following header lies, so a member's data may be left unread. Read, valid
 * after Next, decodes the current member through a Source and compares the CRC once the data ends.
 * NeedsOwnReader and OwnReaderTakes open a reader of their own and look at headers alone.
 */
#include "lzh_reader.h"

#include "crc16.h"
#include "kit_charset.h"
#include "kit_codes.h"
#include "kit_entry.h"
#include "kit_le.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik::lzh {
namespace {

constexpr uint32_t kModeType = 0170000, kModeLink = 0120000, kModeDir = 0040000;
// Level 1 and 3 extension chains may be long in principle; no tool writes more than a few KiB.
constexpr uint64_t kMaxHeader = 1 << 20;
// ReadHeader reads this many bytes before it knows the level, so checks made on that first read
// must stay below offset 22.
constexpr size_t kBase = 22;  // bytes every level has: through the name length or CRC
constexpr size_t kBase2 = 26; // level 2: through the first extension's size
constexpr size_t kBase3 = 32; // level 3: through the first extension's size
constexpr uint64_t kFileTimeEpoch = 116444736000000000ULL; // 1601 to 1970 in 100 ns

// Unpacks a 32-bit MS-DOS date and time into Unix seconds. The year field counts from 1980 and
// tm_year from 1900, hence the 80: a field of 40 gives 120, the year 2020. Seconds are stored
// halved, so field values 30 and 31 would give 60 and 62 and are refused, as are month 0 and day
// 0. A refused stamp leaves the member without a time and does not make the header damaged.
std::optional<int64_t> DosTime(uint32_t v) {
    struct tm tm = {};
    tm.tm_year = static_cast<int>(v >> 25) + 80;
    tm.tm_mon = static_cast<int>((v >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((v >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((v >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((v >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(v & 0x1F) * 2;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return std::nullopt;
    tm.tm_isdst = -1; // MS-DOS times are local
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

// Works on whole 16-bit units, since a 0xFF byte alone may be half of an ordinary character. The
// bytes 61 00 FF FF 62 00 become 61 00 2F 00 62 00 and convert to "a/b". An odd byte count gives
// nullopt.
std::optional<std::string> Utf16ToUtf8(const std::string &raw) {
    // 0xFFFF separates folder names in UTF-16 folder extensions.
    std::string out, piece;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        if (kit::Le16(raw, i) == 0xFFFF) {
            piece.append("\x2F\x00", 2); // '/' in UTF-16LE, both bytes
            continue;
        }
        piece += raw.substr(i, 2);
    }
    if (raw.size() % 2)
        return std::nullopt;
    return kit::Convert(piece, "UTF-16LE", "UTF-8");
}

// What the extensions of a level 1-3 header say.
struct Extensions {
    std::optional<std::string> name, folder, name16, folder16;
    std::optional<uint32_t> codePage, mode, dosAttributes;
    std::optional<int64_t> mtime;
    std::optional<uint64_t> packed64, original64;
    bool hasCrc = false;
    size_t crcAt = 0; // in the header bytes
};

// One extension: `type`, then `data` (which starts at `at` in the whole header, for the CRC).
void TakeExtension(uint8_t type, const std::string &data, size_t at, Extensions *e) {
    switch (type) {
    case 0x00:
        if (data.size() >= 2 && !e->hasCrc) {
            e->hasCrc = true;
            e->crcAt = at;
        }
        break;
    case 0x01:
        e->name = data;
        break;
    case 0x02:
        e->folder = data;
        break;
    case 0x40:
        if (data.size() >= 2)
            e->dosAttributes = kit::Le16(data, 0);
        break;
    case 0x41:
        if (data.size() >= 16) {
            // The second of the 8-byte times is the one taken, in 100 ns units since 1601. Times
            // before 1970 are dropped, because the unsigned subtraction would wrap round to a huge
            // value.
            const uint64_t ft = kit::LeN(data, 8, 8);
            if (ft >= kFileTimeEpoch)
                e->mtime = static_cast<int64_t>((ft - kFileTimeEpoch) / 10000000);
        }
        break;
    case 0x42:
        if (data.size() >= 16) {
            e->packed64 = kit::LeN(data, 0, 8);
            e->original64 = kit::LeN(data, 8, 8);
        }
        break;
    case 0x44:
        e->name16 = data;
        break;
    case 0x45:
        e->folder16 = data;
        break;
    case 0x46:
        if (data.size() >= 4)
            e->codePage = kit::Le32(data, 0);
        break;
    case 0x50:
        if (data.size() >= 2)
            e->mode = kit::Le16(data, 0);
        break;
    case 0x54:
        if (data.size() >= 4)
            e->mtime = kit::Le32(data, 0);
        break;
    default:
        break; // comments, owners, and what later tools add: not needed to extract
    }
}

// The name as UTF-8 with '/' between folders; nullopt when its bytes are in no known encoding.
std::optional<std::string> DecodeName(std::string raw, std::optional<uint32_t> codePage) {
    // 0xFF is the folder separator in the stored bytes. It has to go before decoding, as it is not
    // valid UTF-8; it is also no part of a two-byte code page 932 character, so the replacement
    // splits none.
    for (char &c : raw)
        if (static_cast<uint8_t>(c) == 0xFF)
            c = '/';
    std::optional<std::string> text;
    if (codePage == 65001u)
        text = kit::IsValidUtf8(raw) ? std::optional<std::string>(raw) : std::nullopt;
    else if (codePage == 932u)
        text = kit::ToUtf8(raw, "CP932");
    else
        text = kit::DecodeMemberName(raw);
    // Split at the backslashes of the decoded text: a 0x5C trail byte of a two-byte code page
    // 932 character is no separator.
    if (text)
        for (char &c : *text)
            if (c == '\\')
                c = '/';
    return text;
}

} // namespace

// Feeds the decoder the packed bytes of one member. It keeps its own position and uses pread, so
// header reads on the same descriptor do not disturb it; it does not own the descriptor.
class LzhReader::Source : public ByteSource {
public:
    Source(int fd, uint64_t at, uint64_t size) : fd_(fd), at_(at), left_(size) {}
    size_t Pull(uint8_t *buf, size_t n) override {
        // Capping at left_ keeps the decoder from running on into the next member's header. A
        // return of 0 means the member's bytes are used up or the file ended early.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
        if (want == 0)
            return 0;
        ssize_t got;
        do
            got = pread(fd_, buf, want, static_cast<off_t>(at_));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw kit::KitError(kit::kCorruptArchive, "cannot read the archive");
        at_ += static_cast<uint64_t>(got);
        left_ -= static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    }

private:
    int fd_;
    uint64_t at_, left_;
};

// The destructor does not run when a constructor throws, so the descriptor is closed here before
// the exception leaves. Anything but a regular file is refused.
LzhReader::LzhReader(const std::string &path, std::optional<kit::FileWindow> window) : path_(path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd_ >= 0)
            close(fd_);
        throw kit::KitError(kit::kArchiveNotFound, path + ": cannot open the archive");
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (window) {
        // Both ends are clamped to the file: with 1000 bytes and a window of 500 at 900, base_ is
        // 900 and size_ 100. base_ must be set first, while size_ still holds the whole file's
        // length. Later offsets count from base_.
        base_ = std::min(window->offset, size_);
        size_ = std::min(window->size, size_ - base_);
    }
}

LzhReader::~LzhReader() {
    delete source_;
    close(fd_);
}

// Changes nothing in the reader, so it can be called for any offset between calls of Next and
// Read. *h is reset once the method id looks right and is complete on kMember alone; after
// kDamaged it may be half filled. A member that is well formed but cannot be extracted still
// returns kMember, with the reason in member.problem.
HeaderResult LzhReader::ReadHeader(uint64_t at, LzhHeader *h, std::string *why) const {
    auto fail = [&](const std::string &what) {
        *why = what + " (header at offset " + std::to_string(at) + ")";
        return HeaderResult::kDamaged;
    };
    auto readAt = [&](uint64_t from, size_t n, std::string *out) {
        out->assign(n, '\0');
        // The subtraction form cannot overflow, unlike from + n. Reads are held to the window even
        // where the file goes on behind it.
        if (from > size_ || n > size_ - from)
            return false;
        size_t got = 0;
        while (got < n) {
            const ssize_t k =
                pread(fd_, out->data() + got, n - got, static_cast<off_t>(base_ + from + got));
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return false;
            got += static_cast<size_t>(k);
        }
        return true;
    };
    if (at >= size_)
        return HeaderResult::kEnd; // no end mark: the end of the file ends the archive too
    std::string b;
    // One byte is read on its own first: an end mark may be the last byte of the archive, where a
    // read of 22 bytes would fail and report damage.
    if (!readAt(at, 1, &b) || b[0] == '\0')
        return HeaderResult::kEnd;
    if (!readAt(at, kBase, &b))
        return fail("the header is cut short");
    if (b[2] != '-' || b[3] != 'l' || b[6] != '-')
        return fail("no member header");
    *h = LzhHeader{};
    h->offset = at;
    std::memcpy(h->method, b.data() + 2, 5);
    h->level = static_cast<uint8_t>(b[20]);
    h->packed = kit::Le32(b, 7);
    h->original = kit::Le32(b, 11);
    const uint32_t stamp = kit::Le32(b, 15);
    kit::Member &m = h->member;
    std::string rawName;
    Extensions e;
    std::optional<uint32_t> mode;
    std::optional<int64_t> mtime;
    uint64_t extTotal = 0; // level 1: extension bytes counted in the packed size

    // Walks a chain of extensions of `sizeBytes`-byte sizes, starting with `first` at `from`.
    // Level 2 and 3 chains lie inside `limit` (the header's length); level 1's follow the base
    // header and are read as they come.
    std::string whole; // levels 2, 3: the header bytes, for its CRC
    // An extension is a type byte, its data, and the size of the next extension, with 0 ending the
    // chain. The size covers all three: with 2-byte sizes, 5 means one type byte, two of data and
    // two of next size, and less than 3 is damage. The cap on the distance from `at` bounds both
    // the reading and the memory a bad chain can ask for. *end is set on success alone, just past
    // the last extension.
    auto walk = [&](uint64_t from, uint64_t first, int sizeBytes, std::optional<uint64_t> limit,
                    uint64_t *end) -> bool {
        uint64_t size = first;
        uint64_t pos = from;
        const uint64_t minSize = 1 + static_cast<uint64_t>(sizeBytes);
        while (size != 0) {
            if (size < minSize || pos - at + size > kMaxHeader)
                return false;
            std::string ext;
            if (limit) {
                if (pos - at + size > *limit)
                    return false;
                ext = whole.substr(pos - at, size);
            } else if (!readAt(pos, size, &ext)) {
                return false;
            }
            TakeExtension(static_cast<uint8_t>(ext[0]), ext.substr(1, size - minSize), pos - at + 1,
                          &e);
            pos += size;
            // Summed for every level, but used for level 1 alone, whose packed size includes these
            // bytes.
            extTotal += size;
            size = kit::LeN(reinterpret_cast<const unsigned char *>(ext.data()) + size - sizeBytes,
                            sizeBytes);
        }
        *end = pos;
        return true;
    };

    switch (h->level) {
    case 0:
    case 1: {
        // The first byte leaves out itself and the checksum byte, hence the 2. A first byte of 27
        // with a 5-byte name gives 29 bytes: 22 fixed, the name, and the data CRC at 27.
        const uint64_t length = 2 + static_cast<uint8_t>(b[0]);
        const size_t nameLen = static_cast<uint8_t>(b[21]);
        if (length < kBase + nameLen)
            return fail("a header shorter than its name");
        std::string hb;
        if (!readAt(at, length, &hb))
            return fail("the header is cut short");
        uint8_t sum = 0;
        // The checksum is the 8-bit sum of the bytes it does not cover itself: those after the
        // first two.
        for (size_t i = 2; i < length; ++i)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(hb[i]));
        if (sum != static_cast<uint8_t>(hb[1]))
            return fail("header checksum mismatch");
        rawName = hb.substr(kBase, nameLen);
        m.dosAttributes = static_cast<uint8_t>(hb[19]);
        mtime = DosTime(stamp);
        size_t pos = kBase + nameLen;
        // The CRC is optional here; without it h->crc stays empty and Read skips the comparison.
        if (length >= pos + 2) {
            h->crc = static_cast<uint16_t>(kit::Le16(hb, pos));
            pos += 2;
        }
        uint64_t dataAt = at + length;
        if (h->level == 0) {
            // LHa for UNIX's extension: 'U', a version, the time, mode, uid and gid.
            if (length >= pos + 12 && hb[pos] == 'U') {
                mtime = kit::Le32(hb, pos + 2);
                mode = kit::Le16(hb, pos + 6);
            }
        } else {
            // The OS id and the first extension's size follow the CRC.
            if (length < pos + 3)
                return fail("a level-1 header without its extension size");
            // Taken from the end of the base header rather than from pos, so extra bytes between
            // the OS id and the size do no harm.
            const uint64_t first = kit::Le16(hb, length - 2);
            if (!walk(at + length, first, 2, std::nullopt, &dataAt))
                return fail("a damaged extended header");
            if (extTotal > h->packed)
                return fail("extended headers larger than the member");
            // Leaves the size of the data alone: a packed size of 1000 with 60 bytes of extensions
            // means 940 bytes of data. The check before it keeps the unsigned subtraction from
            // wrapping.
            h->packed -= extTotal;
        }
        h->dataOffset = dataAt;
        break;
    }
    case 2:
    case 3: {
        const bool three = h->level == 3;
        uint64_t length;
        if (three) {
            // Level 3 keeps its length and first extension size at 24 and 28, beyond the 22 bytes
            // read so far.
            std::string b3;
            if (!readAt(at, kBase3, &b3))
                return fail("the header is cut short");
            if (kit::Le16(b3, 0) != 4)
                return fail("an unknown level-3 word size");
            length = kit::Le32(b3, 24);
        } else {
            length = kit::Le16(b, 0);
        }
        const size_t fixed = three ? kBase3 : kBase2;
        // The lower bound puts every fixed field read below inside `whole`; the upper one is
        // tested before the buffer is allocated.
        if (length < fixed || length > kMaxHeader)
            return fail("a bad header length");
        if (!readAt(at, static_cast<size_t>(length), &whole))
            return fail("the header is cut short");
        h->crc = static_cast<uint16_t>(kit::Le16(whole, 21));
        // Levels 2 and 3 store Unix seconds in the field that holds an MS-DOS time in levels 0 and
        // 1, so DosTime must not be used here.
        mtime = stamp;
        const uint64_t first = three ? kit::Le32(whole, 28) : kit::Le16(whole, 24);
        uint64_t end;
        if (!walk(at + fixed, first, three ? 4 : 2, length, &end))
            return fail("a damaged extended header");
        if (e.hasCrc) {
            // The CRC covers the whole header, its own two bytes counted as zero. The copy is
            // cleared so that `whole` still holds the stored value to compare with.
            std::string zeroed = whole;
            zeroed[e.crcAt] = zeroed[e.crcAt + 1] = '\0';
            const uint16_t crc =
                ComputeCrc16(reinterpret_cast<const uint8_t *>(zeroed.data()), zeroed.size());
            if (crc != kit::Le16(whole, e.crcAt))
                return fail("header CRC mismatch");
            h->headerCrc = true;
        }
        // The data starts where the header's stated length ends, even if the extension chain
        // stopped earlier.
        h->dataOffset = at + length;
        break;
    }
    default:
        return fail("unknown header level " + std::to_string(h->level));
    }
    // The 64-bit sizes replace the 32-bit ones as a pair, and before the bounds check below, which
    // has to judge the final values.
    if (e.packed64 && e.original64) {
        h->packed = *e.packed64;
        h->original = *e.original64;
    }
    if (e.mode)
        mode = e.mode;
    if (e.mtime)
        mtime = e.mtime;
    if (e.dosAttributes)
        m.dosAttributes = e.dosAttributes;
    // Ensures that dataOffset + packed stays within the window, which Next and NeedsOwnReader rely
    // on when they step to the following header.
    if (h->dataOffset > size_ || h->packed > size_ - h->dataOffset)
        return fail("the member runs past the end of the archive");

    // The name: UTF-16 extensions first, then the name bytes in the header's code page.
    std::optional<std::string> name;
    if (e.name16 || e.folder16) {
        // A missing half counts as empty, but a half that fails to convert leaves the name
        // undecoded. When just the folder is in UTF-16, the name is decoded from its byte
        // extension.
        std::optional<std::string> n16 = e.name16 ? Utf16ToUtf8(*e.name16) : std::string();
        std::optional<std::string> f16 = e.folder16 ? Utf16ToUtf8(*e.folder16) : std::string();
        if (n16 && f16) {
            if (!e.name16 && e.name)
                n16 = DecodeName(*e.name, e.codePage);
            if (n16)
                name = *f16 + (!f16->empty() && f16->back() != '/' ? "/" : "") + *n16;
        }
    } else {
        const std::string folder = e.folder.value_or("");
        // Folder and name are joined as bytes and decoded together. The 0xFF added between them
        // becomes '/' in DecodeName, so "dir" and "a.txt" give "dir/a.txt".
        std::string raw = folder;
        if (!raw.empty() && static_cast<uint8_t>(raw.back()) != 0xFF)
            raw += '\xFF';
        raw += e.name.value_or(rawName);
        name = DecodeName(raw, e.codePage);
    }
    m.nameDecoded = name.has_value();
    m.name = name.value_or(rawName);
    const bool folderMethod = std::memcmp(h->method, "-lhd-", 5) == 0;
    if (mode && (*mode & kModeType) == kModeLink) {
        m.type = kit::MemberType::kSymlink;
        // A link's name holds its target after a bar: "bin/sh|dash" is the link "bin/sh" to
        // "dash". The target is copied out before the name is cut. Without a bar the member is
        // marked with a problem instead of failing the header, so the members after it can still
        // be reached.
        const size_t bar = m.name.find('|');
        if (bar == std::string::npos) {
            m.problem = kit::kCorruptArchive;
            m.problemText = "a link without its target";
        } else {
            m.linkTarget = m.name.substr(bar + 1);
            m.name.resize(bar);
        }
    } else if (folderMethod || (mode && (*mode & kModeType) == kModeDir)) {
        m.type = kit::MemberType::kFolder;
    } else {
        m.type = kit::MemberType::kFile;
        m.size = h->original;
        // An unknown method spoils this member alone: its sizes are known, so the walk can step
        // over it.
        if (!MethodFromId(h->method)) {
            m.problem = kit::kUnsupportedFormat;
            m.problemText = std::string("method ") + std::string(h->method, 5) + " is not read";
        }
    }
    if (mode)
        m.mode = *mode & 07777;
    if (mtime) {
        m.mtime.sec = *mtime;
        m.mtime.set = true;
    }
    return HeaderResult::kMember;
}

// Moves to the following member whether or not the current one was read. Damage in the first
// header means the file is no LZH archive, later damage that the archive is corrupt; started_
// tells the two apart. After an exception next_ is unchanged, so another call meets the same
// header.
bool LzhReader::Next(kit::Member &member) {
    reading_ = false;
    decoding_ = false;
    std::string why;
    const HeaderResult r = ReadHeader(next_, &current_, &why);
    if (r == HeaderResult::kDamaged)
        throw kit::KitError(started_ ? kit::kCorruptArchive : kit::kNotAnArchive,
                            path_ + ": " + why);
    if (r == HeaderResult::kEnd) {
        if (!started_)
            throw kit::KitError(kit::kNotAnArchive, path_ + ": no LZH member header");
        return false;
    }
    started_ = true;
    next_ = current_.dataOffset + current_.packed;
    member = current_.member;
    method_ = MethodFromId(current_.method);
    // Folders, links and members with a problem give no data: Read returns 0 for them. This also
    // ensures that method_ holds a value when Read dereferences it.
    reading_ = member.type == kit::MemberType::kFile && member.problem == 0;
    return true;
}

// Decoding starts with the first call, so a member that is skipped costs nothing. A return of 0
// for a nonzero n is the end of the data. The CRC is compared there, so a caller that stops
// earlier gets no check, and bytes already handed out may turn out to be wrong.
size_t LzhReader::Read(char *buf, size_t n) {
    if (!reading_ || n == 0)
        return 0;
    try {
        if (!decoding_) {
            delete source_;
            source_ = new Source(fd_, base_ + current_.dataOffset, current_.packed);
            decoder_.Start(source_, *method_, current_.packed, current_.original);
            crc_ = Crc16();
            decoding_ = true;
        }
        const size_t got = decoder_.Read(reinterpret_cast<uint8_t *>(buf), n);
        if (got > 0) {
            crc_.Update(reinterpret_cast<const uint8_t *>(buf), got);
            return got;
        }
    } catch (const DataError &e) {
        reading_ = false;
        throw kit::KitError(kit::kCorruptArchive, e.what());
    }
    // Cleared before the comparison, so that a call after a mismatch returns 0 and does not go
    // back to the decoder.
    reading_ = false;
    if (current_.crc && *current_.crc != crc_.Value())
        throw kit::KitError(kit::kCorruptArchive, "CRC mismatch");
    return 0;
}

// Goes through the headers until one settles the answer, reading no member data. An archive that
// cannot be opened gives false, which leaves the error to the other reader.
bool NeedsOwnReader(const std::string &path, std::optional<kit::FileWindow> window) {
    try {
        LzhReader reader(path, window);
        uint64_t at = 0;
        LzhHeader h;
        std::string why;
        for (;;) {
            const HeaderResult r = reader.ReadHeader(at, &h, &why);
            if (r != HeaderResult::kMember)
                return false; // the end, or damage libarchive reports as well as we do
            const std::string id(h.method, 5);
            const bool libarchiveMethod =
                id == "-lh0-" || id == "-lh5-" || id == "-lh6-" || id == "-lh7-" || id == "-lhd-";
            // A method this reader cannot decode either is no reason to choose it.
            if (MethodFromId(h.method) && !libarchiveMethod)
                return true;
            if ((h.level == 2 && !h.headerCrc) ||
                (h.member.type == kit::MemberType::kSymlink && h.member.problem))
                return true;
            // The data offset lies beyond the header, so each round moves forward and the loop
            // ends.
            at = h.dataOffset + h.packed;
        }
    } catch (const kit::KitError &) {
        return false;
    }
}

// The folder method is tested by name besides MethodFromId, as an archive may begin with a folder,
// which has no data to decode.
bool OwnReaderTakes(const std::string &path) {
    try {
        LzhReader reader(path, std::nullopt);
        LzhHeader h;
        std::string why;
        return reader.ReadHeader(0, &h, &why) == HeaderResult::kMember &&
               (MethodFromId(h.method) || std::memcmp(h.method, "-lhd-", 5) == 0);
    } catch (const kit::KitError &) {
        return false;
    }
}

} // namespace brenvik::lzh
