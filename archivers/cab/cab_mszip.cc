#include "cab_mszip.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "kit_le.h"

namespace brenvik::cab {

namespace {

// zlib level 4 with the 32 KiB history codes about as fast as the default level 6 without it
// and 2-3 % smaller; level 6 with history is 1 % smaller still but takes half as long again
// (the dictionary lengthens the hash chains level 6 follows).
constexpr int kLevel = 4;

// One deflate state per thread, reset for every block: making one costs more than a block.
struct Deflater {
    z_stream z{};
    Deflater() {
        // Raw deflate with a 32 KiB window.
        if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
    }
    ~Deflater() { deflateEnd(&z); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;
};

} // namespace

std::uint32_t DataChecksum(const unsigned char *data, std::size_t size, std::uint32_t seed) {
    std::uint32_t sum = seed;
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4)
        sum ^= kit::Le32(data + i);
    // The tail's first byte is the most significant of what is left.
    std::uint32_t tail = 0;
    for (; i < size; ++i)
        tail = tail << 8 | data[i];
    return sum ^ tail;
}

std::string MszipRecord(const char *data, std::size_t size, const char *history,
                        std::size_t history_size) {
    if (size == 0 || size > kMszipBlock || history_size > kMszipBlock)
        throw std::logic_error("MSZIP block out of range");
    thread_local Deflater deflater;
    z_stream &z = deflater.z;
    deflateReset(&z);
    if (history_size > 0 && deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(history),
                                                 static_cast<uInt>(history_size)) != Z_OK)
        throw std::runtime_error("deflateSetDictionary failed");

    const std::size_t stored = 2 + 5 + size; // "CK", one stored block's header, the data
    std::string out(kDataHeader + 2 + deflateBound(&z, size) + 16, '\0');
    out[kDataHeader] = 'C';
    out[kDataHeader + 1] = 'K';
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef *>(out.data() + kDataHeader + 2);
    z.avail_out = static_cast<uInt>(out.size() - kDataHeader - 2);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish a block");
    std::size_t coded = 2 + z.total_out;
    if (coded >= stored) {
        // Incompressible: one stored block (final, type 0, byte-aligned), at most 32775 bytes.
        coded = stored;
        const std::size_t block = kDataHeader + 2;
        out[block] = 1;
        kit::Put16(out, block + 1, static_cast<std::uint32_t>(size));
        kit::Put16(out, block + 3, static_cast<std::uint32_t>(~size & 0xFFFF));
        std::memcpy(out.data() + block + 5, data, size);
    }
    out.resize(kDataHeader + coded);
    kit::Put16(out, 4, static_cast<std::uint32_t>(coded));
    kit::Put16(out, 6, static_cast<std::uint32_t>(size));
    const auto *bytes = reinterpret_cast<const unsigned char *>(out.data());
    const std::uint32_t body = DataChecksum(bytes + kDataHeader, coded, 0);
    kit::Put32(out, 0, DataChecksum(bytes + 4, 4, body));
    return out;
}

} // namespace brenvik::cab
