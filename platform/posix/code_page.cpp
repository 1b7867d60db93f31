/*
 * Converts text between wide characters and the code page of the current locale, with a separate
 * path for UTF-8. FromAnsi does not fail: a byte it cannot decode becomes 0xDC00 plus its value,
 * and ToAnsi turns 0xDC80 to 0xDCFF back into that byte, so a file name with malformed bytes can
 * still be opened. ToAnsi throws PlatformError for what it cannot express.
 */
#include "posix_functions.h"

#include <brenvik/platform.h>
#include <brenvik/utf8.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <strings.h>

namespace brenvik::posix {

namespace {

bool LocaleIsUtf8() {
    const char *set = nl_langinfo(CODESET);
    return set && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "utf8") == 0);
}

bool IsEscapedByte(wchar_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

// Characters outside printable ASCII are shown as question marks, so building the message needs no
// conversion that could fail in turn.
[[noreturn]] void Unrepresentable(const std::wstring &text, wchar_t c) {
    std::string shown;
    for (wchar_t w : text) {
        if (w >= 0x20 && w < 0x7F)
            shown += static_cast<char>(w);
        else
            shown += '?';
    }
    char code[16];
    snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    throw PlatformError("the text \"" + shown + "\" holds the character " + code +
                        ", which the system code page (" + nl_langinfo(CODESET) +
                        ") cannot represent");
}

} // namespace

std::string ToAnsi(const std::wstring &text) {
    std::string out;
    const bool utf8 = LocaleIsUtf8();
    // Every path of a drop passes here several times: plain ASCII is copied in one pass.
    if (utf8 &&
        std::all_of(text.begin(), text.end(), [](wchar_t c) { return c > 0 && c < 0x80; })) {
        out.resize(text.size());
        std::transform(text.begin(), text.end(), out.begin(),
                       [](wchar_t c) { return static_cast<char>(c); });
        return out;
    }
    out.reserve(text.size());
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (wchar_t c : text) {
        // This test must precede the surrogate test, whose range includes these values. 0xDCE9
        // gives back the byte 0xE9, while 0xD83D is refused.
        if (IsEscapedByte(c)) {
            out += static_cast<char>(c - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            Unrepresentable(text, c);
        } else if (utf8 || c == 0) {
            // The cast to unsigned makes a negative wchar_t exceed the limit too.
            if (static_cast<char32_t>(c) > 0x10FFFF)
                Unrepresentable(text, c);
            utf8::Append(out, static_cast<char32_t>(c));
        } else {
            size_t n = wcrtomb(buf, c, &state);
            if (n == static_cast<size_t>(-1))
                Unrepresentable(text, c);
            out.append(buf, n);
        }
    }
    return out;
}

std::wstring FromAnsi(const std::string &text) {
    std::wstring out;
    out.reserve(text.size());
    const bool utf8 = LocaleIsUtf8();
    std::mbstate_t state{};
    size_t i = 0;
    while (i < text.size()) {
        // Handled apart because mbrtowc returns 0 for a NUL, which below means that nothing could
        // be decoded.
        if (text[i] == '\0') {
            out += L'\0';
            ++i;
            continue;
        }
        size_t n;
        wchar_t w;
        if (utf8) {
            char32_t c = 0;
            n = utf8::Decode(text, i, c);
            w = static_cast<wchar_t>(c);
        } else {
            n = mbrtowc(&w, text.data() + i, text.size() - i, &state);
            if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
                // Invalid and cut-off sequences are treated alike. The state is reset because it
                // is unspecified after an error, and decoding resumes at the next byte.
                n = 0;
                state = {};
            }
        }
        if (n == 0) {
            // Without the cast to unsigned char, a byte of 0x80 or more could be negative and land
            // below 0xDC00.
            out += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out += w;
            i += n;
        }
    }
    return out;
}

} // namespace brenvik::posix
