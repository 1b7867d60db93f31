// UTF-8, one code point at a time.
#pragma once

#include <cstddef>
#include <string>

namespace brenvik::utf8 {

// Appends the code point's bytes; the caller has made sure it is one UTF-8 can carry.
void Append(std::string &out, char32_t c);
// The well-formed sequence at bytes[i] in `out`; its length, 0 when there is none.
size_t Decode(const std::string &bytes, size_t i, char32_t &out);

} // namespace brenvik::utf8
