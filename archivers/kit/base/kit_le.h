// Little-endian fields of the binary headers the libraries read and write (LZH, CAB, ZIP, the
// self-extracting trailer).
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
// A field of `n` bytes (up to 8).
constexpr uint64_t LeN(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}
inline uint64_t LeN(const std::string &b, size_t at, int n) {
    return LeN(reinterpret_cast<const unsigned char *>(b.data()) + at, n);
}

// Writing: `n` bytes of `v` over b[at, at + n), or after the end of `b`.
inline void PutLe(std::string &b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}
inline void AppendLe(std::string &b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
inline void Put16(std::string &b, size_t at, uint32_t v) {
    PutLe(b, at, v, 2);
}
inline void Put32(std::string &b, size_t at, uint32_t v) {
    PutLe(b, at, v, 4);
}
inline void Add16(std::string &b, uint32_t v) {
    AppendLe(b, v, 2);
}
inline void Add32(std::string &b, uint32_t v) {
    AppendLe(b, v, 4);
}
inline void Add64(std::string &b, uint64_t v) {
    AppendLe(b, v, 8);
}

} // namespace kit
