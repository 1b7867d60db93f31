#include "posix_functions.h"

#include <brenvik/platform.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <strings.h>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace brenvik::posix {

namespace {

bool LocaleIsUtf8() {
    const char *set = nl_langinfo(CODESET);
    return set && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "utf8") == 0);
}

bool IsEscapedByte(wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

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

void PutUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One UTF-8 sequence at s[i]; returns its length, 0 when it is not well formed.
size_t DecodeUtf8(const std::string &s, size_t i, char32_t &out) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t len;
    char32_t v, min;
    if (c < 0x80) {
        out = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    out = v;
    return len;
}

} // namespace

std::string ToAnsi(const std::wstring &text) {
    std::string out;
    out.reserve(text.size());
    const bool utf8 = LocaleIsUtf8();
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (wchar_t c : text) {
        if (IsEscapedByte(c)) {
            out += static_cast<char>(c - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            Unrepresentable(text, c);
        } else if (utf8 || c == 0) {
            if (static_cast<char32_t>(c) > 0x10FFFF)
                Unrepresentable(text, c);
            PutUtf8(out, static_cast<char32_t>(c));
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
        if (text[i] == '\0') {
            out += L'\0';
            ++i;
            continue;
        }
        size_t n;
        wchar_t w;
        if (utf8) {
            char32_t c = 0;
            n = DecodeUtf8(text, i, c);
            w = static_cast<wchar_t>(c);
        } else {
            n = mbrtowc(&w, text.data() + i, text.size() - i, &state);
            if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
                n = 0;
                state = {};
            }
        }
        if (n == 0) {
            out += static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(text[i]));
            ++i;
        } else {
            out += w;
            i += n;
        }
    }
    return out;
}

std::wstring JoinArguments(int argc, char **argv) {
    std::wstring text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += L' ';
        text += L'"';
        text += FromAnsi(argv[i]);
        text += L'"';
    }
    return text;
}

} // namespace brenvik::posix
