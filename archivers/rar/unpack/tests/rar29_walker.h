// Test-only reader of RAR 1.5-4.x block structure: finds the file members of one archive (or a
// set of volumes) and their packed bytes, so the decoder can be checked without the archive
// reader. Members split across volumes are joined.
#pragma once
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "unpacker.h"

namespace rar29test {

struct Member {
    std::string name;
    uint64_t unpSize = 0;
    uint32_t crc = 0;
    uint8_t unpVer = 0, method = 0;
    uint16_t flags = 0;
    bool solid() const { return flags & 0x10; }
    bool encrypted() const { return flags & 0x04; }
    // All three window bits set mean a directory, not a size.
    bool directory() const { return (flags & 0xe0) == 0xe0; }
    // Bits 5 to 7 are a power of two over 64 KiB: flags 0xa0 hold 5, giving 2 MiB. The result has
    // no meaning for a directory.
    size_t window() const { return size_t(64 * 1024) << ((flags >> 5) & 7); }
    std::vector<uint8_t> packed;
};

inline std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Reads n little-endian bytes, at most 4, from the highest down. The bounds check lets Walk read
// header fields without checking each one itself.
inline uint32_t Le(const std::vector<uint8_t> &b, size_t at, int n) {
    if (at + n > b.size())
        throw std::runtime_error("header past the end");
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | b[at + i];
    return v;
}

// The members of the archives in `data` (each volume's bytes, in order).
inline std::vector<Member> Walk(const std::vector<std::vector<uint8_t>> &volumes) {
    static const uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};
    std::vector<Member> out;
    // Set while the last file part said that it goes on; it outlives the volume loop so that a
    // member can cross into the next volume.
    bool continues = false;
    for (const auto &b : volumes) {
        size_t pos = 0;
        // Anything before the marker is skipped, so an archive need not start at byte 0.
        while (pos + 7 <= b.size() && !std::equal(kMarker, kMarker + 7, b.data() + pos))
            pos++;
        if (pos + 7 > b.size())
            throw std::runtime_error("no RAR marker");
        pos += 7;
        while (pos + 7 <= b.size()) {
            // Every block starts with 7 common bytes: two that are not checked here, then the
            // type, flags and header size.
            uint8_t type = uint8_t(Le(b, pos + 2, 1));
            uint16_t flags = uint16_t(Le(b, pos + 3, 2));
            uint32_t headSize = Le(b, pos + 5, 2);
            // A size below 7 could not cover the common bytes, and 0 with no data would leave pos
            // standing still forever.
            if (headSize < 7)
                throw std::runtime_error("bad header size");
            uint64_t dataSize = 0;
            // Both types share this layout, but only 0x74 becomes a member; 0x7a is parsed to
            // learn how much data to step over.
            if (type == 0x74 || type == 0x7a) {
                Member m;
                dataSize = Le(b, pos + 7, 4);
                m.unpSize = Le(b, pos + 11, 4);
                m.crc = Le(b, pos + 16, 4);
                m.unpVer = uint8_t(Le(b, pos + 24, 1));
                m.method = uint8_t(Le(b, pos + 25, 1));
                uint32_t nameSize = Le(b, pos + 26, 2);
                size_t nameAt = pos + 32;
                // Large files carry the high halves of both sizes after the fixed fields, which
                // moves the name from offset 32 to 40.
                if (flags & 0x100) {
                    dataSize |= uint64_t(Le(b, pos + 32, 4)) << 32;
                    m.unpSize |= uint64_t(Le(b, pos + 36, 4)) << 32;
                    nameAt += 8;
                }
                if (nameAt + nameSize > b.size())
                    throw std::runtime_error("name past the end");
                m.name.assign(b.data() + nameAt, b.data() + nameAt + nameSize);
                m.flags = flags;
                size_t dataAt = pos + headSize;
                if (dataAt + dataSize > b.size())
                    throw std::runtime_error("data past the end");
                if (type == 0x74) {
                    // Joining needs both sides to agree: the previous part was marked as
                    // continuing and this one as a continuation. The name, size and flags stay
                    // those of the first part.
                    if (continues && (flags & 0x01) && !out.empty()) {
                        auto &prev = out.back();
                        prev.packed.insert(prev.packed.end(), b.data() + dataAt,
                                           b.data() + dataAt + dataSize);
                        prev.crc = m.crc; // the last part carries the whole file's CRC
                    } else {
                        m.packed.assign(b.data() + dataAt, b.data() + dataAt + dataSize);
                        out.push_back(std::move(m));
                    }
                    continues = flags & 0x02;
                }
            } else if (type == 0x7b) {
                // Ends this volume only; the outer loop goes on with the next.
                break;
            } else if (flags & 0x8000) {
                // Other block types have data after the header only when this flag is set.
                dataSize = Le(b, pos + 7, 4);
            }
            pos += headSize + dataSize;
        }
    }
    return out;
}

// Packed bytes from memory, given out in pieces of `step` bytes (to cross refills).
class MemorySource : public rar::PackedSource {
public:
    explicit MemorySource(const std::vector<uint8_t> &data, size_t step = 1 << 20)
        : data_(data), step_(step) {}
    // Gives out the least of the request, the step and what is left, so it returns 0 once the data
    // is used up.
    size_t ReadPacked(uint8_t *buf, size_t n) override {
        size_t k = std::min({n, step_, data_.size() - pos_});
        std::copy(data_.data() + pos_, data_.data() + pos_ + k, buf);
        pos_ += k;
        return k;
    }

private:
    // Held by reference, so the vector must outlive the source and keep its contents.
    const std::vector<uint8_t> &data_;
    size_t step_;
    size_t pos_ = 0;
};

} // namespace rar29test
