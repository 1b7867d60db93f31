// Member names of RAR 1.5-4.x headers: the OEM name, UTF-8, or RAR's compact Unicode form
// stored after a NUL behind the OEM name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace rar4 {

// Decodes the compact Unicode form (`encoded`, the bytes after the NUL) against the OEM name
// before it. nullopt when it does not decode to valid text; for a lone UTF-16 surrogate `why`
// (when given) says so.
std::optional<std::string> DecodeCompactUnicode(const std::string &oemName,
                                                const std::string &encoded,
                                                std::string *why = nullptr);

struct DecodedName {
    std::string name; // UTF-8, '/'-separated
    bool decoded = true;
    std::string problem; // set when the member must be refused for its name (name: the OEM one)
};

// The name field of a file header as UTF-8: the Unicode form when the flag says so, else UTF-8
// when valid, else CP932. Backslashes (the format's separator) become '/'.
DecodedName DecodeFileName(const std::string &field, bool unicodeFlag);

} // namespace rar4
