#include "rar4_names.h"

#include <cstdio>
#include <vector>

#include "kit_charset.h"

namespace rar4 {

namespace {

// UTF-16 units to UTF-8, a surrogate pair as one code point; nullopt for a NUL or a lone
// surrogate (then `why` says which, when given).
std::optional<std::string> Utf16ToUtf8(const std::vector<uint16_t> &units, std::string *why) {
    auto lone = [&](size_t at) {
        if (why != nullptr) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "its Unicode name holds a lone UTF-16 surrogate (0x%04X at unit %zu)",
                          unsigned(units[at]), at + 1);
            *why = text;
        }
        return std::nullopt;
    };
    std::string out;
    for (size_t i = 0; i < units.size(); i++) {
        uint32_t c = units[i];
        if (c == 0)
            return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return lone(i);
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return lone(i);
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

std::optional<std::string> DecodeCompactUnicode(const std::string &oemName,
                                                const std::string &encoded, std::string *why) {
    // The form: a high byte, then groups of four 2-bit opcodes, each taking its bytes:
    // 0 a low byte (high 0), 1 a low byte with the high byte, 2 a full unit, 3 a run copied
    // from the OEM name (optionally with a correction added to each byte).
    const auto *enc = reinterpret_cast<const uint8_t *>(encoded.data());
    const size_t encSize = encoded.size();
    const size_t maxLen = oemName.size() + encSize; // generous: each unit takes a byte or more
    std::vector<uint16_t> units;
    if (encSize == 0)
        return std::nullopt;
    const uint16_t high = uint16_t(enc[0]) << 8;
    size_t pos = 1;
    unsigned flags = 0, flagBits = 0;
    while (pos < encSize && units.size() < maxLen) {
        if (flagBits == 0) {
            flags = enc[pos++];
            flagBits = 8;
        }
        switch (flags >> 6) {
        case 0:
            if (pos >= encSize)
                return std::nullopt;
            units.push_back(enc[pos++]);
            break;
        case 1:
            if (pos >= encSize)
                return std::nullopt;
            units.push_back(uint16_t(high | enc[pos++]));
            break;
        case 2:
            if (pos + 1 >= encSize)
                return std::nullopt;
            units.push_back(uint16_t(enc[pos] | (enc[pos + 1] << 8)));
            pos += 2;
            break;
        default: {
            if (pos >= encSize)
                return std::nullopt;
            unsigned length = enc[pos++];
            if (length & 0x80) {
                if (pos >= encSize)
                    return std::nullopt;
                const uint8_t correction = enc[pos++];
                for (length = (length & 0x7F) + 2; length > 0; length--) {
                    const size_t at = units.size();
                    if (at >= oemName.size())
                        return std::nullopt;
                    units.push_back(uint16_t(high | uint8_t(uint8_t(oemName[at]) + correction)));
                }
            } else {
                for (length += 2; length > 0; length--) {
                    const size_t at = units.size();
                    if (at >= oemName.size())
                        return std::nullopt;
                    units.push_back(uint8_t(oemName[at]));
                }
            }
            break;
        }
        }
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    return Utf16ToUtf8(units, why);
}

DecodedName DecodeFileName(const std::string &field, bool unicodeFlag) {
    DecodedName out;
    const size_t nul = field.find('\0');
    const std::string oem = field.substr(0, nul);
    std::optional<std::string> text;
    if (unicodeFlag && nul != std::string::npos) {
        text = DecodeCompactUnicode(oem, field.substr(nul + 1), &out.problem);
        // A lone surrogate is no character: the OEM name would stand for some other one.
        if (!out.problem.empty()) {
            out.name = kit::DecodeMemberName(oem).value_or(oem);
            for (char &c : out.name)
                if (c == '\\')
                    c = '/';
            return out;
        }
    }
    if (!text && unicodeFlag && nul == std::string::npos && kit::IsValidUtf8(oem))
        text = oem; // RAR 3.x and later store UTF-8 here when no OEM name is needed
    if (!text)
        text = kit::DecodeMemberName(oem);
    if (!text) {
        out.name = oem;
        out.decoded = false;
        return out;
    }
    out.name = *text;
    // The format's separator is the backslash whatever the host (RAR on Unix writes it too).
    for (char &c : out.name)
        if (c == '\\')
            c = '/';
    return out;
}

} // namespace rar4
