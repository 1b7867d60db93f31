// Member-name character sets. Names are handled as UTF-8 inside the libraries.
#pragma once
#include <optional>
#include <string>

namespace kit {

bool IsValidUtf8(const std::string &s);

// Converts `text` from the iconv character set `from` to `to` ("CP932", "UTF-8"); nullopt when
// it is not valid in `from` or cannot be written in `to`.
std::optional<std::string> Convert(const std::string &text, const char *from, const char *to);

// Converts `raw` from `charset` (an iconv name, e.g. "CP932") to UTF-8; nullopt if invalid.
std::optional<std::string> ToUtf8(const std::string &raw, const char *charset);

// The rule for names without an encoding marker: UTF-8 when valid, else code page 932.
// nullopt when the bytes are neither.
std::optional<std::string> DecodeMemberName(const std::string &raw);

} // namespace kit
