/*
 * Converts text between wide strings and bytes, in UTF-8 or in the current locale's charset. The
 * locale pair looks the charset up on each call: UTF-8 and plain ASCII go through the UTF-8 pair,
 * any other name through Iconv. A character that cannot be converted is replaced by a mark and the
 * rest of the text still goes through.
 */
#include "text_codec.h"

#include <brenvik/utf8.h>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string_view>

namespace brenvik::ui {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t c) {
    return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

void AppendUtf8(std::string &out, char32_t c) {
    utf8::Append(out, IsScalarValue(c) ? c : kReplacement);
}

// The C locale's codeset names; they are read as UTF-8 (see the header).
bool IsUtf8OrPlainAscii(std::string_view codeset) {
    return codeset == "UTF-8" || codeset == "utf8" || codeset == "ANSI_X3.4-1968" ||
           codeset == "ASCII" || codeset == "US-ASCII";
}

std::string LocaleCodeset() {
    const char *codeset = nl_langinfo(CODESET);
    return codeset && *codeset ? codeset : "UTF-8";
}

// One iconv pass; each input unit the target cannot take is replaced by `bad`.
template <typename In>
std::string Iconv(const char *to, const char *from, const In *data, size_t count,
                  std::string_view bad, size_t badInputBytes) {
    // A charset name iconv does not know yields an empty string, not an error.
    iconv_t cd = iconv_open(to, from);
    // iconv_open's failure is (iconv_t)-1, an integer made a pointer by its interface.
    if (cd == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr)
        return {};
    std::string out;
    char buffer[256];
    char *in = const_cast<char *>(reinterpret_cast<const char *>(data));
    size_t inLeft = count * sizeof(In);
    // E2BIG only means the 256-byte buffer is full: its content is appended and the next round
    // resumes where in and inLeft stand.
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // EILSEQ or a truncated sequence at the end: skip one unit, mark it.
            out.append(bad);
            // One unit is a whole wchar_t or a single locale byte, so wide input stays aligned on
            // characters. The min keeps the unsigned inLeft from wrapping.
            size_t skip = std::min(inLeft, badInputBytes);
            in += skip;
            inLeft -= skip;
        }
    }
    char *outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // A call without input writes what returns a stateful charset, such as ISO-2022-JP, to its
    // initial state.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr - buffer);
    iconv_close(cd);
    return out;
}

} // namespace

std::string ToUtf8(const std::wstring &text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        AppendUtf8(out, static_cast<char32_t>(c));
    return out;
}

std::wstring FromUtf8(const std::string &bytes) {
    std::wstring out;
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        size_t n = utf8::Decode(bytes, i, c);
        out += static_cast<wchar_t>(n ? c : kReplacement);
        // A Decode result of 0 still advances one byte, or the loop would not end: 'A', 0xFF, 'B'
        // gives 'A', U+FFFD, 'B'.
        i += n ? n : 1;
    }
    return out;
}

std::string ToLocale(const std::wstring &text) {
    std::string codeset = LocaleCodeset();
    if (IsUtf8OrPlainAscii(codeset))
        return ToUtf8(text);
    return Iconv(codeset.c_str(), "WCHAR_T", text.data(), text.size(), "?", sizeof(wchar_t));
}

std::wstring FromLocale(const std::string &bytes) {
    std::string codeset = LocaleCodeset();
    if (IsUtf8OrPlainAscii(codeset))
        return FromUtf8(bytes);
    std::string wide =
        Iconv("WCHAR_T", codeset.c_str(), bytes.data(), bytes.size(),
              std::string_view(reinterpret_cast<const char *>(L"\uFFFD"), sizeof(wchar_t)), 1);
    return std::wstring(reinterpret_cast<const wchar_t *>(wide.data()),
                        wide.size() / sizeof(wchar_t));
}

} // namespace brenvik::ui
