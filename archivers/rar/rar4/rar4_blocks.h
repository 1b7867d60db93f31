// The RAR 1.5-4.x block layout: a 7-byte head (CRC16, type, flags, size) and, per type, the
// fields that follow. Parsing works on one header's bytes, already read and bounded by the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit_reader.h"

namespace rar4 {

enum BlockType : uint8_t {
    kMarkBlock = 0x72,
    kMainBlock = 0x73,
    kFileBlock = 0x74,
    kCommentBlock = 0x75, // old-style comment (also embedded in main and file heads)
    kAvBlock = 0x76,
    kSubBlock = 0x77, // old-style sub-block (OS/2 extended attributes, Unix owners ...)
    kProtectBlock = 0x78,
    kSignBlock = 0x79,
    kNewSubBlock = 0x7A, // service header: CMT, AV, RR, STM, ACL, UOW ...
    kEndBlock = 0x7B,
};

constexpr size_t kHeadSize = 7;
constexpr uint16_t kLongBlock = 0x8000; // a 32-bit data size follows the head

// Main header flags.
enum : uint16_t {
    kMainVolume = 0x0001,
    kMainComment = 0x0002,
    kMainLocked = 0x0004,
    kMainSolid = 0x0008,
    kMainNewNumbering = 0x0010, // volumes named name.partN.rar
    kMainRecovery = 0x0040,
    kMainEncryptedHeaders = 0x0080,
    kMainFirstVolume = 0x0100,
    kMainEncryptVersion = 0x0200, // one more byte in the head
};

// File header flags.
enum : uint16_t {
    kFileSplitBefore = 0x0001,
    kFileSplitAfter = 0x0002,
    kFilePassword = 0x0004,
    kFileComment = 0x0008, // old-style comment embedded after the name
    kFileSolid = 0x0010,
    kFileDictMask = 0x00E0, // 0xE0: a folder
    kFileLarge = 0x0100,    // 64-bit sizes
    kFileUnicode = 0x0200,
    kFileSalt = 0x0400,
    kFileVersion = 0x0800,
    kFileExtTime = 0x1000,
};

enum : uint16_t { kEndNextVolume = 0x0001 };

enum HostOs : uint8_t { kMsDos = 0, kOs2 = 1, kWin32 = 2, kUnix = 3, kMacOs = 4, kBeOs = 5 };

struct BlockHead {
    uint16_t crc = 0;
    uint8_t type = 0;
    uint16_t flags = 0;
    uint16_t size = 0;
};

BlockHead ParseBlockHead(const uint8_t *p); // reads kHeadSize bytes

// The stored CRC is the low half of the CRC-32 over the head from its type byte on. Heads with
// an old-style embedded comment cover only the part before the comment, so `coveredSize` is
// tried as well when non-zero.
bool HeadCrcMatches(const uint8_t *head, size_t size, size_t coveredSize = 0);

// RAR 2.x wrote the Unix owner sub-block (type 0x77, sub-type 0x0101) with a head size that
// counts its fixed fields only: the owner and group names follow as the block's data, yet its
// CRC covers them. The names' length for such a head, else 0.
size_t OwnerNamesAfterHead(const uint8_t *head, size_t size);
// The CRC check of such a head over the head and the `n` name bytes after it.
bool OwnerHeadCrcMatches(const uint8_t *head, size_t size, const uint8_t *names, size_t n);

// Bytes of data after the head: the packed size for file and service headers, else the
// 32-bit size of a long block, else 0. `head` holds `size` bytes (at least kHeadSize).
uint64_t BlockDataSize(const uint8_t *head, size_t size);

struct MainHead {
    uint16_t flags = 0;
    size_t crcCovered = 0;    // head bytes before an embedded comment
    size_t commentOffset = 0; // where an embedded comment block starts, 0 without one
};

// Throws kit::KitError(kCorruptArchive) when the head is too short for its fields.
MainHead ParseMainHead(const uint8_t *head, size_t size);

struct FileHead {
    uint8_t type = kFileBlock; // or kNewSubBlock, which shares the layout
    uint16_t flags = 0;
    uint64_t packSize = 0;
    uint64_t unpSize = 0;
    uint8_t hostOs = 0;
    uint32_t fileCrc = 0;
    uint32_t dosTime = 0;
    uint8_t unpVer = 0;
    uint8_t method = 0;
    uint32_t attr = 0;
    std::string rawName; // the stored name field
    std::string name;    // UTF-8, '/'-separated
    bool nameDecoded = true;
    std::string nameProblem; // why the member is refused for its name, else empty
    kit::MemberTime mtime, ctime, atime;
    bool hasSalt = false; // the encryption's salt, when kFileSalt says so
    uint8_t salt[8] = {};
    size_t crcCovered = 0;    // head bytes before an embedded comment
    size_t commentOffset = 0; // where an embedded comment block starts, 0 without one

    bool SplitBefore() const { return flags & kFileSplitBefore; }
    bool SplitAfter() const { return flags & kFileSplitAfter; }
    bool Encrypted() const { return flags & kFilePassword; }
    bool Directory() const { return (flags & kFileDictMask) == kFileDictMask; }
    bool Stored() const { return method == 0x30; }
    // Dictionary size the member was packed with (64 KiB .. 4 MiB).
    size_t WindowSize() const { return size_t(0x10000) << ((flags & kFileDictMask) >> 5); }
};

// Parses a file or service header (`size` bytes). Throws kit::KitError(kCorruptArchive) when
// a field runs past the head.
FileHead ParseFileHead(const uint8_t *head, size_t size);

// A DOS date and time (local time) as seconds since the epoch.
int64_t DosTimeToUnix(uint32_t dosTime);

} // namespace rar4
