/*
 * Turns raw name bytes into UTF-8 and judges which character set a group of names is in.
 * NameEvidence::Add gathers the names, JudgeNames tries them in each set and asks uchardet only
 * when both Japanese sets fit, and DecodeName applies the verdict to one name. Conversions go
 * through Convert, which opens and closes its own iconv handle, so calls share no state.
 */
#include "kit_charset.h"

#include <iconv.h>
#include <strings.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kit {

bool IsValidUtf8(const std::string &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte's high bits give the length, its low bits the top of the code point. A
        // stray continuation byte (0x80 to 0xBF) or one from 0xF8 up fits no pattern.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        // Checked before the loop below, which would otherwise read past a sequence cut off by the
        // end of the string.
        if (i + len > n)
            return false;
        // Each continuation byte adds six bits: E3 81 82 gives 0x3, then 0xC1, then 0x3042.
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

std::optional<std::string> ToUtf8(const std::string &raw, const char *charset) {
    return Convert(raw, charset, "UTF-8");
}

std::optional<std::string> Convert(const std::string &raw, const char *from, const char *to) {
    iconv_t cd = iconv_open(to, from);
    // iconv_open's failure is (iconv_t)-1, an integer made a pointer by its interface.
    if (cd == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr)
        return std::nullopt;
    // Should this room run out, iconv fails and the caller gets nullopt, not a shortened text.
    std::string out(raw.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(raw.data());
    size_t inLeft = raw.size();
    char *o = out.data();
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    // The call without input writes out whatever a stateful target set still owes. It is skipped
    // after a failure, so that r keeps the error.
    if (r != static_cast<size_t>(-1))
        r = iconv(cd, nullptr, nullptr, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    // outLeft is the unused tail: "ab" to UTF-8 fills 2 of 24 bytes, and 22 are cut.
    out.resize(out.size() - outLeft);
    return out;
}

std::optional<std::string> DecodeMemberName(const std::string &raw) {
    // UTF-8 has to be tried first, because many UTF-8 sequences are valid code page 932 as well.
    if (IsValidUtf8(raw))
        return raw;
    return ToUtf8(raw, "CP932");
}

const char *IconvName(NameCharset charset) {
    switch (charset) {
    case NameCharset::kCp932:
        return "CP932";
    case NameCharset::kEucJp:
        return "EUC-JP";
    case NameCharset::kUtf8:
        break;
    }
    return "UTF-8";
}

void NameEvidence::Add(const std::string &raw) {
    // Full is asked before the name is added, so the last one kept is stored whole and may take
    // bytes past kMaxBytes.
    if (Full() || std::none_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) != 0; }))
        return;
    names.push_back(raw);
    bytes += raw.size();
}

namespace {

bool ValidIn(const std::string &raw, NameCharset charset) {
    return charset == NameCharset::kUtf8 ? IsValidUtf8(raw)
                                         : ToUtf8(raw, IconvName(charset)).has_value();
}

// uchardet's word on the names, each on a line of its own; nullopt when it names neither of
// the two Japanese code pages.
std::optional<NameCharset> AskDetector(const std::vector<std::string> &names) {
    uchardet_t ud = uchardet_new();
    if (ud == nullptr)
        return std::nullopt;
    for (const std::string &n : names) {
        // The line break keeps the last byte of one name from being read together with the first
        // of the next.
        const std::string line = n + "\n";
        if (uchardet_handle_data(ud, line.data(), line.size()) != 0)
            break;
    }
    uchardet_data_end(ud);
    // The string belongs to the detector, so it is compared before uchardet_delete.
    const char *name = uchardet_get_charset(ud);
    std::optional<NameCharset> out;
    if (name != nullptr && strcasecmp(name, "EUC-JP") == 0)
        out = NameCharset::kEucJp;
    else if (name != nullptr &&
             (strcasecmp(name, "SHIFT_JIS") == 0 || strcasecmp(name, "CP932") == 0 ||
              strcasecmp(name, "WINDOWS-31J") == 0))
        out = NameCharset::kCp932;
    uchardet_delete(ud);
    return out;
}

} // namespace

bool HoldsAll(const NameEvidence &evidence, NameCharset charset) {
    return std::all_of(evidence.names.begin(), evidence.names.end(),
                       [charset](const std::string &n) { return ValidIn(n, charset); });
}

NameCharset JudgeNames(const NameEvidence &evidence) {
    const std::vector<std::string> &names = evidence.names;
    auto validForAll = [&](NameCharset c) { return HoldsAll(evidence, c); };
    // HoldsAll is true of an empty list, so without this a Windows archive with no such names
    // would be judged code page 932.
    if (names.empty())
        return NameCharset::kUtf8;
    // C3 A9 is valid in both sets, so the host decides. E3 81 82 stays UTF-8 even from Windows: in
    // code page 932 its last byte begins a character that never ends.
    if (validForAll(NameCharset::kUtf8))
        return evidence.windowsHost && validForAll(NameCharset::kCp932) ? NameCharset::kCp932
                                                                        : NameCharset::kUtf8;
    const bool cp932 = validForAll(NameCharset::kCp932);
    const bool eucJp = validForAll(NameCharset::kEucJp);
    if (cp932 && eucJp)
        return AskDetector(names).value_or(NameCharset::kCp932);
    if (cp932 || eucJp)
        return cp932 ? NameCharset::kCp932 : NameCharset::kEucJp;
    // No code page holds them all: the one that holds most (ties in this order).
    NameCharset best = NameCharset::kUtf8;
    size_t bestCount = 0;
    for (NameCharset c : {NameCharset::kUtf8, NameCharset::kCp932, NameCharset::kEucJp}) {
        const size_t count = static_cast<size_t>(std::count_if(
            names.begin(), names.end(), [c](const std::string &n) { return ValidIn(n, c); }));
        // Counts of 2, 3 and 3 pick code page 932, since only a higher count replaces the best;
        // all zero leaves UTF-8.
        if (count > bestCount) {
            best = c;
            bestCount = count;
        }
    }
    return best;
}

std::optional<std::string> DecodeName(const std::string &raw, NameCharset charset) {
    // A name can fail here even after JudgeNames, whose choice may hold only some of the names.
    if (charset != NameCharset::kUtf8)
        if (auto text = ToUtf8(raw, IconvName(charset)))
            return text;
    return DecodeMemberName(raw);
}

std::string SplitAtBackslashes(std::string decoded) {
    // Must run after decoding: code page 932 writes some characters with 0x5C as second byte, such
    // as 83 5C, and a replacement in the raw bytes would break them.
    std::replace(decoded.begin(), decoded.end(), '\\', '/');
    return decoded;
}

} // namespace kit
