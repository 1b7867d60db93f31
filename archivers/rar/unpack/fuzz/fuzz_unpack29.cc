// Fuzz input: a method byte (0x30 stored is skipped), the window bits, a byte whose low two bits
// give the number of members (1 to 4) and whose next four bits mark which are solid, then per
// member three bytes of unpacked size (15 bits used) and two of packed size (little-endian) and its
// packed bytes. Members run through one decoder, as in a solid archive.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit_entry.h"
#include "unpacker.h"

namespace {

class Source : public rar::PackedSource {
public:
    Source(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    size_t ReadPacked(uint8_t *buf, size_t n) override {
        // Odd pieces so that refills happen at every offset.
        size_t k = n < n_ ? n : n_;
        if (k > 777)
            k = 777;
        for (size_t i = 0; i < k; i++)
            buf[i] = p_[i];
        p_ += k;
        n_ -= k;
        return k;
    }

private:
    const uint8_t *p_;
    size_t n_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || data[0] == 0x30)
        return 0;
    size_t window = size_t(64 * 1024) << (data[1] & 7);
    unsigned members = (data[2] & 3) + 1, solidBits = data[2] >> 2;
    size_t pos = 3;
    auto u = rar::MakeUnpacker29(window);
    std::vector<uint8_t> out(1 << 16);
    for (unsigned m = 0; m < members && pos + 5 <= size; m++) {
        // At most 32 KiB out per member keeps each run short.
        uint64_t unpacked = (data[pos] | data[pos + 1] << 8) & 0x7fff;
        size_t packed = data[pos + 3] | data[pos + 4] << 8;
        pos += 5;
        if (packed > size - pos || m + 1 == members)
            packed = size - pos;
        Source src(data + pos, packed);
        pos += packed;
        try {
            u->Begin(src, unpacked, m > 0 && (solidBits >> (m - 1) & 1));
            while (u->Read(out.data(), out.size()) > 0) {
            }
        } catch (const kit::KitError &) {
        }
    }
    return 0;
}
