// Level-2 LZH member headers, and member names in the bytes they hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::lzh {

constexpr uint32_t kCodepageShiftJis = 932;
constexpr uint32_t kCodepageUtf8 = 65001;

// A member path as the header stores it: the folder part as components
// followed by 0xFF each, the last component as the name, and the code page
// both are written in.
struct EncodedName {
    std::string dir;  // "a\xFFb\xFF" or empty
    std::string name; // empty for a folder member
    uint32_t codepage = kCodepageShiftJis;
};

// Splits a UTF-8 path with '/' separators. A folder member keeps its whole
// path in `dir`. A symlink's name becomes "name|target" (LHa for UNIX's
// form). Everything is written in code page 932 when every character
// survives the round trip, else in UTF-8.
EncodedName EncodeMemberName(const std::string &utf8_path, bool is_dir,
                             const std::string &link_target = {});

struct MemberHeader {
    char method[5] = {'-', 'l', 'h', '5', '-'};
    uint32_t packed_size = 0;
    uint32_t original_size = 0;
    uint32_t mtime = 0; // Unix time, UTC
    uint16_t data_crc = 0;
    uint16_t unix_mode = 0; // with the file type bits
    EncodedName name;
};

// The complete header bytes, header CRC and padding included. Its size
// depends only on the name, so a header can be rewritten in place once the
// sizes and the data CRC are known.
std::vector<uint8_t> BuildLevel2Header(const MemberHeader &header);

void SetMethod(MemberHeader &header, const char *method);

} // namespace brenvik::lzh
