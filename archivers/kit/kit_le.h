// Little-endian fields of the binary headers the libraries read (LZH, CAB, ZIP).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

constexpr uint32_t Le16(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
constexpr uint32_t Le32(const unsigned char *p) {
    return Le16(p) | Le16(p + 2) << 16;
}
// The same at byte `at` of a buffer read from a file (the caller checks the length).
inline uint32_t Le16(const std::string &b, size_t at) {
    return Le16(reinterpret_cast<const unsigned char *>(b.data()) + at);
}
inline uint32_t Le32(const std::string &b, size_t at) {
    return Le32(reinterpret_cast<const unsigned char *>(b.data()) + at);
}

} // namespace kit
