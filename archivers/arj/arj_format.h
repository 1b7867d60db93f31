// ARJ archive layout: header ids, limits, flags and the parsed form of one basic header.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace arj {

inline constexpr uint8_t kId0 = 0x60;
inline constexpr uint8_t kId1 = 0xEA;
// Larger basic headers are refused: the original extractor reserves no more.
inline constexpr uint32_t kMaxBasicHeader = 2600;
inline constexpr uint32_t kMinFirstHeaderSize = 30;
// A self-extracting stub is looked past for at most this many bytes.
inline constexpr uint64_t kStubSearchLimit = uint64_t{256} * 1024;

enum Flags : uint8_t {
    kGarbled = 0x01, // data scrambled with a password
    kVolume = 0x04,  // main header: another volume follows; file header: member continues there
    kExtFile = 0x08, // file header: this part continues a member from the previous volume
    kPathSym = 0x10, // '\' in names was translated to '/'
};

enum FileType : uint8_t {
    kBinary = 0,
    kText = 1,
    kMainHeader = 2,
    kDirectory = 3,
    kVolumeLabel = 4,
    kChapterLabel = 5,
    kUnixSpecial = 6, // link, device or FIFO, described in an extended header
};

enum HostOs : uint8_t { kMsDos = 0, kUnix = 2, kOs2 = 5, kWin95 = 10, kWin32 = 11 };

struct BasicHeader {
    uint8_t firstHeaderSize = 0;
    uint8_t version = 0;
    uint8_t minVersion = 0;
    uint8_t hostOs = 0;
    uint8_t flags = 0;
    uint8_t method = 0;
    uint8_t fileType = 0;
    uint8_t passwordModifier = 0; // added to each password byte of a garbled member's key
    uint32_t mtime = 0;           // DOS date-time, or a Unix time for host OS Unix
    uint32_t compressedSize = 0;
    uint32_t originalSize = 0;
    uint32_t crc = 0;
    uint16_t accessMode = 0; // DOS attributes, or Unix st_mode bits for host OS Unix
    std::optional<uint32_t> extFilePosition; // where a continued part starts in the member
    std::optional<uint32_t> atime;           // same encoding as mtime
    std::string name;                        // raw bytes as stored
    std::string comment;
};

// Parses the bytes of a basic header (its CRC already checked). nullopt with `why` set when the
// fields contradict each other: first_hdr_size out of range, a name without its terminator.
std::optional<BasicHeader> ParseBasicHeader(std::string_view bytes, std::string *why);

// What the 'U' extended header of a Unix special file describes. Its layout (found by
// reading arj 3.10's output): 'U', a 0 byte, then type << 5 | length, where a length of 31 means
// that a 2-byte length follows. Then come `length` bytes: the target of a link, the device
// numbers of a device.
struct UnixSpecial {
    enum Kind { kFifo = 0, kHardLink = 1, kSymlink = 2, kBlockDevice = 3, kCharDevice = 4 };
    int kind = kFifo;
    std::string data;
};
std::optional<UnixSpecial> ParseUnixSpecial(std::string_view ext);

// Seconds since the epoch for a header time: host OS Unix stores a Unix time (UTC), the others
// a DOS date-time in local time. nullopt for a DOS value that names no valid date.
std::optional<int64_t> HeaderTimeToUnix(uint32_t value, uint8_t hostOs);

// True for the hosts whose names use '\' between folders.
bool HostUsesBackslash(uint8_t hostOs);

// The name of the volume `index` places after the one opened: "x.arj" -> "x.a01", "x.a02" ...;
// from "x.a03", "x.a04" ... (the letter keeps the ending's case). Past 99 the number takes the
// letter's place ("x.100"). Empty when the name has no ending to replace.
std::string VolumeName(const std::string &opened, unsigned index);

} // namespace arj
