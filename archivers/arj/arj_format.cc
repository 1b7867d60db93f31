/*
 * Turns raw ARJ header bytes into checked values and forms the names of further volumes.
 * ParseBasicHeader checks the sizes before it reads fields through the little-endian helpers;
 * ParseUnixSpecial does the same for the description of a link or device. The functions keep no
 * state, and report bad input as nullopt or an empty name rather than by throwing.
 */
#include "arj_format.h"

#include <ctime>

namespace arj {
namespace {

// The casts to uint8_t keep bytes from 0x80 up from being sign-extended. There is no bounds check
// here: the caller must know that both bytes exist.
uint16_t Le16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}

uint32_t Le32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(Le16(b, at)) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

} // namespace

std::optional<BasicHeader> ParseBasicHeader(std::string_view b, std::string *why) {
    if (b.size() < kMinFirstHeaderSize) {
        *why = "header of " + std::to_string(b.size()) + " bytes is too short";
        return std::nullopt;
    }
    BasicHeader h;
    h.firstHeaderSize = static_cast<uint8_t>(b[0]);
    // At least 30 bytes inside the buffer make the fixed reads below, the last at offset 26, fall
    // within it.
    if (h.firstHeaderSize < kMinFirstHeaderSize || h.firstHeaderSize > b.size()) {
        *why = "fixed part of " + std::to_string(h.firstHeaderSize) + " bytes does not fit";
        return std::nullopt;
    }
    h.version = static_cast<uint8_t>(b[1]);
    h.minVersion = static_cast<uint8_t>(b[2]);
    h.hostOs = static_cast<uint8_t>(b[3]);
    h.flags = static_cast<uint8_t>(b[4]);
    h.method = static_cast<uint8_t>(b[5]);
    h.fileType = static_cast<uint8_t>(b[6]);
    h.passwordModifier = static_cast<uint8_t>(b[7]);
    h.mtime = Le32(b, 8);
    h.compressedSize = Le32(b, 12);
    h.originalSize = Le32(b, 16);
    h.crc = Le32(b, 20);
    h.accessMode = Le16(b, 26);
    // Fields after the first 30 bytes exist only when the fixed part is long enough for them.
    if (h.firstHeaderSize >= 34)
        h.extFilePosition = Le32(b, 30);
    if (h.firstHeaderSize >= 38)
        h.atime = Le32(b, 34);
    // The name begins right after the fixed part, however long that is, so longer headers with
    // unknown fields still parse.
    const size_t nameEnd = b.find('\0', h.firstHeaderSize);
    if (nameEnd == std::string_view::npos) {
        *why = "name has no terminator";
        return std::nullopt;
    }
    h.name.assign(b.substr(h.firstHeaderSize, nameEnd - h.firstHeaderSize));
    // Unlike the name, the comment may lack its terminator; it then takes the rest of the header.
    size_t commentEnd = b.find('\0', nameEnd + 1);
    if (commentEnd == std::string_view::npos)
        commentEnd = b.size();
    h.comment.assign(b.substr(nameEnd + 1, commentEnd - nameEnd - 1));
    return h;
}

std::optional<UnixSpecial> ParseUnixSpecial(std::string_view ext) {
    if (ext.size() < 3 || ext[0] != 'U' || ext[1] != 0)
        return std::nullopt;
    // A byte of 0x45 means type 2, a symbolic link, with 5 bytes of data.
    const uint8_t packed = static_cast<uint8_t>(ext[2]);
    size_t length = packed & 0x1F;
    size_t at = 3;
    if (length == 0x1F) {
        if (ext.size() < 5)
            return std::nullopt;
        length = Le16(ext, 3);
        at = 5;
    }
    // The data has to fill the header exactly: missing and surplus bytes are both refused.
    if (at + length != ext.size() || (packed >> 5) > UnixSpecial::kCharDevice)
        return std::nullopt;
    UnixSpecial u;
    u.kind = packed >> 5;
    u.data.assign(ext.substr(at));
    return u;
}

std::optional<int64_t> HeaderTimeToUnix(uint32_t value, uint8_t hostOs) {
    if (hostOs == kUnix)
        return static_cast<int64_t>(value);
    struct tm tm = {};
    // DOS counts years from 1980 and struct tm from 1900. Seconds are stored halved, so a stored
    // 30 becomes 60 and is refused below.
    tm.tm_year = static_cast<int>(value >> 25) + 80;
    tm.tm_mon = static_cast<int>((value >> 21) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>((value >> 16) & 0x1F);
    tm.tm_hour = static_cast<int>((value >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((value >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(value & 0x1F) * 2;
    // Checked here because mktime would shift out-of-range fields into another date instead of
    // failing.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return std::nullopt;
    // Lets mktime work out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

bool HostUsesBackslash(uint8_t hostOs) {
    return hostOs == kMsDos || hostOs == kOs2 || hostOs == kWin95 || hostOs == kWin32;
}

std::string VolumeName(const std::string &opened, unsigned index) {
    const size_t slash = opened.rfind('/');
    const size_t dot = opened.rfind('.');
    // A dot before the last slash belongs to a folder name. Index 0 would be the opened volume
    // itself and gives no name.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 >= opened.size() || index == 0)
        return {};
    // A later volume opened first counts on from its own number.
    const std::string ending = opened.substr(dot + 1);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    unsigned number = index;
    // From "x.a03" index 1 gives 4, from "x.100" it gives 101. In "x.arj" the last two characters
    // are no digits, so counting starts at the index.
    if (ending.size() == 3 && digit(ending[1]) && digit(ending[2]))
        number += (digit(ending[0]) ? (ending[0] - '0') * 100 : 0) + (ending[1] - '0') * 10 +
                  (ending[2] - '0');
    if (number > 999)
        return {};
    std::string digits = std::to_string(number);
    if (number < 10)
        digits = "0" + digits;
    std::string out = opened.substr(0, dot + 1);
    // A number of 4 gives "a04", or "A04" after an upper-case ending; from 100 on the three digits
    // stand alone.
    if (number < 100) {
        const char letter = ending[0];
        out += (letter >= 'A' && letter <= 'Z') ? 'A' : 'a';
    }
    return out + digits;
}

} // namespace arj
