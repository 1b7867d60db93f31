// Member names between the disk, libarchive and the cabinet.
#include "cabinet.h"

#include <iconv.h>

#include <algorithm>

namespace brenvik::cab {

// Decodes each sequence to its code point, because the byte patterns alone do not show every
// invalid form. An empty string is valid.
bool IsValidUtf8(const std::string &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        unsigned c = *p++;
        int more = 0;
        unsigned min = 0;
        if (c < 0x80)
            continue;
        // `min` is the smallest code point that needs this length. The bytes C0 AF decode to 0x2F,
        // below 0x80, so this overlong slash is rejected.
        if ((c & 0xE0) == 0xC0)
            more = 1, min = 0x80, c &= 0x1F;
        else if ((c & 0xF0) == 0xE0)
            more = 2, min = 0x800, c &= 0x0F;
        else if ((c & 0xF8) == 0xF0)
            more = 3, min = 0x10000, c &= 0x07;
        else
            return false;
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        p += more;
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
    }
    return true;
}

namespace {

std::optional<std::string> FromCp932(const std::string &raw) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // One CP932 byte becomes at most three UTF-8 bytes (a half-width katakana does), so the output
    // cannot run out of room.
    std::string out(raw.size() * 3 + 4, '\0');
    char *in = const_cast<char *>(raw.data());
    size_t in_left = raw.size();
    char *o = out.data();
    size_t out_left = out.size();
    size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || in_left != 0)
        return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

} // namespace

// UTF-8 is tried first, so a name valid in both charsets is taken as UTF-8. nullopt means that
// neither fits. The result uses '/' between folders.
std::optional<std::string> DecodeMemberName(const std::string &raw) {
    std::string name;
    if (IsValidUtf8(raw)) {
        name = raw;
    } else if (auto converted = FromCp932(raw)) {
        name = *converted; // after decoding, so a trail byte 0x5C is no separator
    } else {
        return std::nullopt;
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The reverse of the last step of DecodeMemberName. `relative` must hold no backslash of its own,
// since it could not be told from a separator; CheckComponent ensures this for names from the
// disk.
std::string ToCabName(const std::string &relative) {
    std::string name = relative;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

} // namespace brenvik::cab
