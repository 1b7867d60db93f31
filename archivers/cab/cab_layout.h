// The cabinet header and file records, read directly: libarchive does not tell the raw member
// names with their attributes, and a cabinet is recognised by its header before libarchive is
// asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::cab {

// CFHEADER, the fixed part at the start of a cabinet.
namespace header {
inline constexpr std::size_t kSignature = 0;    // "MSCF"
inline constexpr std::size_t kReserved1 = 4;    // 32 bits, zero
inline constexpr std::size_t kCabinetSize = 8;  // 32 bits, the whole cabinet
inline constexpr std::size_t kFilesOffset = 16; // 32 bits, first CFFILE record
inline constexpr std::size_t kVersionMajor = 25;
inline constexpr std::size_t kFolderCount = 26; // 16 bits
inline constexpr std::size_t kFileCount = 28;   // 16 bits
inline constexpr std::size_t kSize = 36;
} // namespace header

// CFFILE, one per member, followed by its NUL-terminated name.
namespace file_record {
inline constexpr std::size_t kAttributes = 14; // 16 bits
inline constexpr std::size_t kName = 16;
inline constexpr std::uint16_t kNameIsUtf8 = 0x80;
} // namespace file_record

struct Header {
    std::uint64_t start = 0; // where the cabinet begins (behind a program stub, if any)
    std::uint32_t size = 0;
    std::uint32_t files_offset = 0;
    unsigned folders = 0, files = 0;
};

// The header of a plain cabinet (at offset 0) or of one behind a program stub (MZ, within the
// first MiB). A header counts when it is sane: signature, a zero reserved word, version 1, a
// size that holds the header, and file records that lie within that size. A declared size past
// the end of the file is a truncated cabinet, still a cabinet whose intact members can be read.
std::optional<Header> ReadHeader(int fd);
std::optional<Header> ReadHeader(const std::string &path);

struct Layout {
    struct File {
        std::string raw_name;
        std::uint16_t attributes = 0;
    };
    Header header;
    std::vector<File> files;
};

// The file records behind ReadHeader's header. nullopt when the file holds no cabinet records
// we can read.
std::optional<Layout> ReadLayout(const std::string &path);

// True when a member name lacks the UTF-8 attribute and is not valid UTF-8: names in a Windows
// code page (read as code page 932).
bool HasCodePageNames(const Layout &layout);

} // namespace brenvik::cab
