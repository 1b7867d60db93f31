// RAR5 blocks as stored: reading one block from a volume (its CRC checked before any field is
// used, every size bounded by the file) and the fields of file and main headers.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit_reader.h"

namespace rar::rar5 {

constexpr uint8_t kSignature[8] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x01, 0x00};

enum BlockType : uint64_t { kMain = 1, kFile = 2, kService = 3, kCrypt = 4, kEnd = 5 };

enum BlockFlags : uint64_t {
    kHasExtra = 0x01,
    kHasData = 0x02,
    kSplitBefore = 0x08,
    kSplitAfter = 0x10,
};

// An open volume file.
struct Volume {
    std::string path;
    int fd = -1;
    uint64_t size = 0;
};

struct Block {
    uint64_t offset = 0; // of its CRC field
    uint64_t type = 0, flags = 0;
    std::vector<uint8_t> head; // from the type field to the end of the header
    size_t fieldsAt = 0;       // in head: the type-specific fields
    size_t extraAt = 0;        // in head: the extra area (head.size() when none)
    uint64_t dataOffset = 0, dataSize = 0;
    uint64_t End() const { return dataOffset + dataSize; }
};

// Throws kit::KitError(kCorruptArchive) on a damaged or truncated block. With `headerKey` (the
// 32-byte key of an archive whose headers are encrypted) the block is read as stored there: a
// 16-byte IV, then the header encrypted with AES-256-CBC, padded to whole 16-byte blocks.
Block ReadBlock(const Volume &v, uint64_t offset, const uint8_t *headerKey = nullptr);

// The archive encryption header that opens a volume whose headers are encrypted.
struct CryptHeader {
    uint64_t version = 0, flags = 0;
    unsigned log2Count = 0;
    std::array<uint8_t, 16> salt{};
    std::array<uint8_t, 12> check{};
    bool HasCheck() const { return flags & 1; }
};

// Throws kit::KitError: kCorruptArchive when damaged, kUnsupportedFormat for a version unknown
// here.
CryptHeader ParseCryptHeader(const Block &b, const std::string &path);

// Bounded little-endian reads over header bytes; any read past the end sets `bad`.
struct Fields {
    const uint8_t *p;
    size_t end;
    size_t at;
    bool bad = false;
    uint64_t Vint();
    uint32_t U32();
    uint64_t U64();
    uint8_t U8();
    std::string Bytes(uint64_t n);
    bool AtEnd() const { return at >= end; }
};

enum RedirType : uint64_t {
    kNoRedir = 0,
    kUnixSymlink = 1,
    kWindowsSymlink = 2,
    kJunction = 3,
    kHardLink = 4,
    kFileCopy = 5
};

struct FileHeader {
    uint64_t fileFlags = 0;
    uint64_t unpackedSize = 0;
    bool sizeUnknown = false;
    bool isDir = false;
    uint64_t attributes = 0;
    uint64_t hostOs = 0; // 0 Windows, 1 Unix
    bool hasCrc = false;
    uint32_t crc = 0;
    uint64_t compInfo = 0;
    std::string name;
    kit::MemberTime mtime, atime;
    bool encrypted = false;
    // The encryption record: AES-256 (version 0) with PBKDF2-HMAC-SHA256 of 2^log2Count
    // rounds, and a password check value where flag 0x01 says so.
    struct Crypt {
        uint64_t version = 0, flags = 0;
        unsigned log2Count = 0;
        std::array<uint8_t, 16> salt{}, iv{};
        std::array<uint8_t, 12> check{};
        bool HasCheck() const { return flags & 1; }
        bool MacChecksums() const { return flags & 2; } // CRC and hash through HMAC-SHA256
    } crypt;
    bool hasHash = false;
    std::array<uint8_t, 32> hash{};
    bool hasVersion = false;
    uint64_t version = 0;
    uint64_t redir = kNoRedir;
    std::string redirTarget;
    // Set when the extra area is damaged; the member is then refused, the archive goes on.
    std::string damage;

    unsigned Method() const { return unsigned(compInfo >> 7) & 7; }
    unsigned Algorithm() const { return unsigned(compInfo) & 0x3f; }
    bool Solid() const { return (compInfo & 0x40) != 0; }
    // The dictionary the header declares, in bytes; 0 when the field holds no valid size.
    uint64_t Dictionary() const;
};

// File and service headers share this layout. Throws kCorruptArchive when the fixed fields
// do not fit the header; a damaged extra area only sets `damage`.
FileHeader ParseFileHeader(const Block &b);

struct MainHeader {
    uint64_t flags = 0;
    uint64_t volumeNumber = 0;
    bool IsVolume() const { return flags & 0x01; }
    bool IsFirstVolume() const { return !(flags & 0x02) || volumeNumber == 0; }
    bool Solid() const { return flags & 0x04; }
};

MainHeader ParseMainHeader(const Block &b);

} // namespace rar::rar5
