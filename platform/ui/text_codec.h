// Text conversions the windows need: UTF-8 for GTK, the locale's charset for the
// terminal. wchar_t holds one UTF-32 code point on Linux.
#pragma once

#include <string>

namespace brenvik::ui {

// Code points that UTF-8 cannot carry (surrogates, beyond U+10FFFF) become U+FFFD.
std::string ToUtf8(const std::wstring &text);
// Malformed sequences become U+FFFD, one per byte that starts no valid sequence.
std::wstring FromUtf8(const std::string &bytes);

// In the charset of the current C locale (LC_CTYPE); characters it cannot carry
// become '?'. The plain C/POSIX locale is taken as UTF-8: it can carry none of the
// program's Japanese texts, and a terminal that leaves it unset is UTF-8 in practice.
std::string ToLocale(const std::wstring &text);
std::wstring FromLocale(const std::string &bytes);

} // namespace brenvik::ui
