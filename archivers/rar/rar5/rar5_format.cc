/*
 * Reads RAR 5 block headers from an open volume and turns them into structs. ReadBlock fetches one
 * header, decrypting it when a key is given, and ParseBlock checks its CRC and splits it into
 * common fields, type-specific fields, extra area and data position. The functions for each header
 * type then read a Block from fieldsAt up to extraAt, and ParseExtra reads the records behind
 * that. Fields is the bounded cursor they share: its bad flag stays set after a failed read, so a
 * run of reads needs only one check at the end.
 */
#include "rar5_format.h"

#include <cerrno>

#include <unistd.h>
#include <zlib.h>

#include "kit_entry.h"
#include "rar_crypt.h"

namespace rar::rar5 {
namespace {

// RAR writes no header larger than this; a larger size field is damage.
constexpr uint64_t kMaxHeader = 0x200000;

[[noreturn]] void Damaged(const Volume &v, uint64_t offset, const std::string &why) {
    throw kit::KitError(kit::kCorruptArchive, v.path + ": damaged header at offset " +
                                                  std::to_string(offset) + " (" + why + ")");
}

// Reads exactly n bytes or throws. pread may return fewer than asked, so it is repeated from where
// it stopped; reaching the end of the file counts as a corrupt archive.
void ReadAt(const Volume &v, uint8_t *buf, size_t n, uint64_t offset) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(v.fd, buf + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            throw kit::KitError(
                r == 0 ? kit::kCorruptArchive : kit::kArchiveNotFound,
                v.path + ": cannot read: " +
                    (r == 0 ? std::string("unexpected end") : kit::ErrnoText(errno)));
        got += size_t(r);
    }
}

// Windows FILETIME (100 ns steps since 1601) to Unix time.
kit::MemberTime FromFiletime(uint64_t ft) {
    kit::MemberTime t;
    // 11644473600 is the number of seconds from 1601 to 1970, so ft 116444736000000000 gives sec
    // 0. The subtraction is signed, so earlier dates come out negative.
    t.sec = int64_t(ft / 10000000) - 11644473600LL;
    t.nsec = int32_t(ft % 10000000) * 100;
    t.set = true;
    return t;
}

// A bad record does not throw: h.damage names the problem and the walk stops, while what earlier
// records set in h stays.
void ParseExtra(Fields f, FileHeader &h) {
    while (!f.AtEnd()) {
        uint64_t size = f.Vint();
        size_t recordAt = f.at;
        if (f.bad || size == 0 || size > f.end - f.at) {
            h.damage = "extra record size";
            return;
        }
        // r ends where this record ends, so a damaged record cannot read into the next one. f
        // moves on by the stated size, however much of it the cases below use.
        Fields r{f.p, recordAt + size_t(size), recordAt};
        f.at = recordAt + size_t(size);
        uint64_t type = r.Vint();
        switch (type) {
        case 1: { // encryption
            // Set before the fields are read, so a damaged record still marks the member as
            // encrypted.
            h.encrypted = true;
            h.crypt.version = r.Vint();
            h.crypt.flags = r.Vint();
            h.crypt.log2Count = r.U8();
            std::string salt = r.Bytes(16), iv = r.Bytes(16);
            std::string check = h.crypt.HasCheck() ? r.Bytes(12) : std::string(12, '\0');
            if (r.bad) {
                h.damage = "encryption record";
                return;
            }
            std::copy(salt.begin(), salt.end(), h.crypt.salt.begin());
            std::copy(iv.begin(), iv.end(), h.crypt.iv.begin());
            std::copy(check.begin(), check.end(), h.crypt.check.begin());
            break;
        }
        case 2: // hash
            // Another kind of hash is skipped without an error. A kind 0 hash that is too short
            // does not set hasHash and is reported after the switch.
            if (r.Vint() == 0) {
                std::string d = r.Bytes(32);
                if (!r.bad) {
                    h.hasHash = true;
                    std::copy(d.begin(), d.end(), h.hash.begin());
                }
            }
            break;
        case 3: { // times
            uint64_t flags = r.Vint();
            bool unix = flags & 1;
            // The null slot makes ctime a value that is read, to keep the position right, and then
            // dropped.
            kit::MemberTime *slots[3] = {&h.mtime, nullptr, &h.atime}; // mtime, ctime, atime
            bool present[3] = {(flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0};
            kit::MemberTime got[3];
            for (int i = 0; i < 3; ++i)
                if (present[i]) {
                    if (unix) {
                        got[i].sec = r.U32();
                        got[i].set = true;
                    } else {
                        got[i] = FromFiletime(r.U64());
                    }
                }
            // The nanoseconds form a second run after all the seconds. Flags 0x1B (Unix, mtime,
            // atime, nanoseconds) mean 16 bytes: both seconds values, then both nanosecond values.
            // One of a full second or more is read but ignored.
            if (unix && (flags & 0x10))
                for (int i = 0; i < 3; ++i)
                    if (present[i]) {
                        uint32_t ns = r.U32();
                        if (ns < 1000000000)
                            got[i].nsec = int32_t(ns);
                    }
            if (r.bad) {
                h.damage = "time record";
                return;
            }
            // Copied only after the whole record proved readable. An mtime here replaces the one
            // ParseFileHeader took from the fixed fields.
            for (int i = 0; i < 3; ++i)
                if (slots[i] && got[i].set)
                    *slots[i] = got[i];
            break;
        }
        case 4: // file version
            r.Vint();
            h.version = r.Vint();
            h.hasVersion = !r.bad;
            break;
        case 5: { // redirection
            uint64_t kind = r.Vint();
            r.Vint(); // flags: the target is a folder (no matter here)
            uint64_t len = r.Vint();
            std::string target = r.Bytes(len);
            if (r.bad || kind == 0) {
                h.damage = "redirection record";
                return;
            }
            h.redir = kind;
            h.redirTarget = target;
            break;
        }
        case 6: { // Unix owner: checked for its bounds, not applied
            uint64_t flags = r.Vint();
            if (flags & 1)
                r.Bytes(r.Vint());
            if (flags & 2)
                r.Bytes(r.Vint());
            if (flags & 4)
                r.Vint();
            if (flags & 8)
                r.Vint();
            if (r.bad) {
                h.damage = "owner record";
                return;
            }
            break;
        }
        default: // service data and records unknown here: skipped by their size
            break;
        }
        // Catches the cases that leave the switch without testing r.bad. A type that cannot be
        // read comes back from Vint as 0 and is caught here too.
        if (r.bad && type <= 5) {
            h.damage = "extra record";
            return;
        }
    }
}

} // namespace

// Each byte gives seven bits, lowest first, and its top bit says that another follows: 0xAC 0x02
// is 44 + (2 << 7) = 300. Failure returns 0 with bad set, so a 0 means nothing until bad has been
// checked.
uint64_t Fields::Vint() {
    uint64_t v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (at >= end) {
            bad = true;
            return 0;
        }
        uint8_t b = p[at++];
        // The tenth byte lands at shift 63, where only its lowest bit still fits. If it asks for
        // yet another byte, the loop ends and the value is refused.
        if (shift == 63 && (b & 0x7e)) {
            bad = true;
            return 0;
        }
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
    }
    bad = true;
    return 0;
}

uint8_t Fields::U8() {
    if (at >= end) {
        bad = true;
        return 0;
    }
    return p[at++];
}

uint32_t Fields::U32() {
    // at > end is tested first because end - at is unsigned and would wrap. Moving at to end keeps
    // later reads from picking up the leftover bytes.
    if (at > end || end - at < 4) {
        bad = true;
        at = end;
        return 0;
    }
    uint32_t v = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
                 uint32_t(p[at + 3]) << 24;
    at += 4;
    return v;
}

uint64_t Fields::U64() {
    // Separate statements fix the order, low half first; inside one expression the two calls could
    // run in either order.
    uint64_t lo = U32();
    uint64_t hi = U32();
    return lo | hi << 32;
}

std::string Fields::Bytes(uint64_t n) {
    // n may come straight from the file, so it is compared in 64 bits with what is left before it
    // is narrowed or memory is taken for it.
    if (at > end || n > end - at) {
        bad = true;
        at = end;
        return {};
    }
    std::string s(reinterpret_cast<const char *>(p + at), size_t(n));
    at += size_t(n);
    return s;
}

// An encrypted header: its IV and first block say how long it is; then the whole of it is read
// and decrypted. Returns the plain header (CRC onwards) and sets *stored to the bytes it takes.
static Block ParseBlock(const Volume &v, uint64_t offset, const std::vector<uint8_t> &raw,
                        uint64_t stored);

static std::vector<uint8_t> ReadEncryptedHead(const Volume &v, uint64_t offset, const uint8_t *key,
                                              uint64_t *stored) {
    if (offset >= v.size || v.size - offset < 32)
        Damaged(v, offset, "the file ends inside a header");
    uint8_t iv[16], first[16], plain[16];
    ReadAt(v, iv, 16, offset);
    ReadAt(v, first, 16, offset + 16);
    DecryptCbc(key, 32, iv, first, 16, plain);
    // The plain block starts with the four CRC bytes, so the size field is at 4.
    Fields sizeField{plain, sizeof plain, 4};
    uint64_t headSize = sizeField.Vint();
    size_t sizeLen = sizeField.at - 4;
    if (sizeField.bad || sizeLen > 3 || headSize == 0 || headSize > kMaxHeader)
        Damaged(v, offset, "bad header size (damaged, or not this password's)");
    // Cipher text comes in 16-byte blocks. A headSize of 20 with a one-byte size field gives total
    // 25 and padded 32, and *stored becomes 48 with the IV.
    uint64_t total = 4 + sizeLen + headSize, padded = (total + 15) & ~uint64_t(15);
    if (padded > v.size - offset - 16)
        Damaged(v, offset, "the file ends inside a header");
    std::vector<uint8_t> raw(static_cast<size_t>(padded));
    ReadAt(v, raw.data(), raw.size(), offset + 16);
    // Decrypts in place, from the first block again with the same IV. The padding must be cut off
    // afterwards, because ParseBlock takes the CRC over all of raw.
    DecryptCbc(key, 32, iv, raw.data(), raw.size(), raw.data());
    raw.resize(static_cast<size_t>(total));
    *stored = 16 + padded;
    return raw;
}

Block ReadBlock(const Volume &v, uint64_t offset, const uint8_t *headerKey) {
    if (headerKey != nullptr) {
        uint64_t stored = 0;
        std::vector<uint8_t> raw = ReadEncryptedHead(v, offset, headerKey, &stored);
        return ParseBlock(v, offset, raw, stored);
    }
    // Seven bytes is the shortest header that can parse: four of CRC and one each for size, type
    // and flags. It also covers the longest size field accepted, three bytes.
    if (offset >= v.size || v.size - offset < 7)
        Damaged(v, offset, "the file ends inside a header");
    uint8_t start[7];
    ReadAt(v, start, sizeof start, offset);
    Fields sizeField{start, sizeof start, 4};
    uint64_t headSize = sizeField.Vint();
    size_t sizeLen = sizeField.at - 4;
    if (sizeField.bad || sizeLen > 3 || headSize == 0 || headSize > kMaxHeader)
        Damaged(v, offset, "bad header size");
    uint64_t total = 4 + sizeLen + headSize;
    if (total > v.size - offset)
        Damaged(v, offset, "the file ends inside a header");
    std::vector<uint8_t> raw(static_cast<size_t>(total));
    ReadAt(v, raw.data(), raw.size(), offset);
    return ParseBlock(v, offset, raw, total);
}

// A header's CRC and common fields; `stored` is the bytes it takes in the file.
static Block ParseBlock(const Volume &v, uint64_t offset, const std::vector<uint8_t> &raw,
                        uint64_t stored) {
    Fields sizeField{raw.data(), raw.size(), 4};
    sizeField.Vint();
    size_t sizeLen = sizeField.at - 4;
    // Both callers refuse a zero headSize, so raw has at least six bytes and these four exist.
    uint32_t crc =
        uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
    // The CRC covers the size field as well as the header. A wrong key that happened to give a
    // plausible size is stopped here.
    if (uint32_t(crc32(0, raw.data() + 4, uInt(raw.size() - 4))) != crc)
        Damaged(v, offset, "header CRC mismatch");
    Block b;
    b.offset = offset;
    b.head.assign(raw.begin() + 4 + long(sizeLen), raw.end());
    Fields f{b.head.data(), b.head.size(), 0};
    b.type = f.Vint();
    b.flags = f.Vint();
    uint64_t extraSize = b.flags & kHasExtra ? f.Vint() : 0;
    b.dataSize = b.flags & kHasData ? f.Vint() : 0;
    // This keeps extraAt at or behind fieldsAt; a larger extraSize could make the subtraction
    // below wrap.
    if (f.bad || extraSize > b.head.size() - f.at)
        Damaged(v, offset, "bad header fields");
    b.fieldsAt = f.at;
    b.extraAt = b.head.size() - size_t(extraSize);
    b.dataOffset = offset + stored;
    // The callers made sure that the stored header fits in the file, so the subtraction cannot
    // wrap.
    if (b.dataSize > v.size - b.dataOffset)
        throw kit::KitError(kit::kCorruptArchive, v.path + ": truncated (data at offset " +
                                                      std::to_string(b.dataOffset) +
                                                      " runs past the end of the file)");
    return b;
}

CryptHeader ParseCryptHeader(const Block &b, const std::string &path) {
    CryptHeader c;
    Fields f{b.head.data(), b.extraAt, b.fieldsAt};
    c.version = f.Vint();
    c.flags = f.Vint();
    c.log2Count = f.U8();
    std::string salt = f.Bytes(16);
    // Without the flag no check bytes are stored and c.check becomes zeros, so ask HasCheck before
    // comparing against it.
    std::string check = c.HasCheck() ? f.Bytes(12) : std::string(12, '\0');
    if (f.bad)
        throw kit::KitError(kit::kCorruptArchive, path + ": damaged encryption header");
    if (c.version != 0)
        throw kit::KitError(kit::kUnsupportedFormat, path +
                                                         ": headers encrypted by a method "
                                                         "unknown here (" +
                                                         std::to_string(c.version) + ")");
    std::copy(salt.begin(), salt.end(), c.salt.begin());
    std::copy(check.begin(), check.end(), c.check.begin());
    return c;
}

uint64_t FileHeader::Dictionary() const {
    unsigned bits = unsigned(compInfo >> 10) & 0x1f;
    if (Algorithm() == 0) {
        // The largest exponent taken here, 15, gives 4 GiB; a higher one returns 0 instead of a
        // size.
        if (bits > 15)
            return 0;
        return uint64_t(0x20000) << bits;
    }
    // RAR 7: five size bits and a fraction in 32nds.
    uint64_t size = uint64_t(0x20000) << bits;
    // size is a power of two of at least 128 KiB, so dividing by 32 loses nothing. Size bits 1
    // with fraction 16 give 256 KiB + 16 * 8 KiB = 384 KiB.
    return size + size / 32 * ((compInfo >> 15) & 0x1f);
}

// The order of the reads is the layout: the optional time and CRC sit between the attributes and
// compInfo, so moving one shifts everything after it. Damage in these fields throws, unlike damage
// in the extra records.
FileHeader ParseFileHeader(const Block &b) {
    FileHeader h;
    Fields f{b.head.data(), b.extraAt, b.fieldsAt};
    h.fileFlags = f.Vint();
    h.unpackedSize = f.Vint();
    h.attributes = f.Vint();
    h.isDir = h.fileFlags & 0x01;
    h.sizeUnknown = h.fileFlags & 0x08;
    if (h.fileFlags & 0x02) {
        h.mtime.sec = f.U32();
        h.mtime.set = true;
    }
    if (h.fileFlags & 0x04) {
        h.crc = f.U32();
        h.hasCrc = true;
    }
    h.compInfo = f.Vint();
    h.hostOs = f.Vint();
    uint64_t nameLen = f.Vint();
    h.name = f.Bytes(nameLen);
    if (f.bad || h.name.empty())
        throw kit::KitError(kit::kCorruptArchive,
                            "damaged file header at offset " + std::to_string(b.offset));
    ParseExtra(Fields{b.head.data(), b.head.size(), b.extraAt}, h);
    return h;
}

// The volume number is stored only under flag 0x02; without it m.volumeNumber is left as
// MainHeader sets it up.
MainHeader ParseMainHeader(const Block &b) {
    MainHeader m;
    Fields f{b.head.data(), b.extraAt, b.fieldsAt};
    m.flags = f.Vint();
    if (m.flags & 0x02)
        m.volumeNumber = f.Vint();
    if (f.bad)
        throw kit::KitError(kit::kCorruptArchive, "damaged main archive header");
    return m;
}

} // namespace rar::rar5
