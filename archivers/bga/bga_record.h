// The GZA/BZA record: one header followed by the member's data, records one
// after another to the end of the file. The layout is described in README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brenvik::bga {

enum class Method { kGzip, kBzip2 };

// Fixed part of a header, before the two names.
constexpr size_t kFixedHeaderSize = 28;
// Sizes are 32-bit fields: a file of 4 GiB or more cannot be held.
constexpr uint64_t kMaxMemberSize = 0xFFFFFFFFu;

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrFolder = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

struct RecordHeader {
    uint32_t checksum = 0;
    Method method = Method::kGzip;
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint8_t attributes = 0;
    uint8_t headerType = 0;
    uint16_t compressed = 0; // 0 = stored
    std::string folder;      // raw bytes, components ended by a backslash
    std::string file;        // raw bytes; empty for a folder record

    size_t Size() const { return kFixedHeaderSize + folder.size() + file.size(); }
};

// The four method bytes at offset 4: "GZIP" or "BZ2" and a NUL.
const char *MethodTag(Method m);
// Reads the method tag at `p` (4 bytes); false for an unknown one.
bool ParseMethodTag(const unsigned char *p, Method *m);

// Sum of bytes, as unsigned values, modulo 2^32.
uint32_t ByteSum(const unsigned char *p, size_t n, uint32_t start = 0);

// The header's bytes with the checksum computed over everything after it.
std::string EncodeHeader(const RecordHeader &h);

// Decodes the fixed part (kFixedHeaderSize bytes at `p`): false for an unknown
// method tag. Names are left empty; their lengths go to *folderLen, *fileLen.
bool DecodeFixedHeader(const unsigned char *p, RecordHeader *h, uint16_t *folderLen,
                       uint16_t *fileLen);

// Checksum of a decoded header as its bytes would give it.
uint32_t ComputeChecksum(const RecordHeader &h);

// DOS date and time (local time) from Unix time and back; FromDos returns
// false for a date or time that is not a valid one.
void ToDosTime(int64_t t, uint16_t *date, uint16_t *time);
bool FromDosTime(uint16_t date, uint16_t time, int64_t *t);

} // namespace brenvik::bga
