// Fuzzes the RAR 1.5 and 2.0 decoders. The first byte picks the decoder, the next two the size
// of two members decoded as one solid stream; the rest is the packed data, split between them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kit_entry.h"
#include "unpacker.h"

namespace {

class Bytes : public rar::PackedSource {
public:
    Bytes(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    size_t ReadPacked(uint8_t *buf, size_t n) override {
        n = std::min(n, n_);
        std::memcpy(buf, p_, n);
        p_ += n;
        n_ -= n;
        return n;
    }

private:
    const uint8_t *p_;
    size_t n_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const bool v20 = data[0] & 1;
    const size_t window = size_t(0x10000) << ((data[0] >> 1) & 3);
    const uint64_t unpacked = uint64_t(data[1]) << 8 | data[2];
    data += 3;
    size -= 3;
    auto unp = v20 ? rar::MakeUnpacker20(window) : rar::MakeUnpacker15(window);
    const size_t half = size / 2;
    static uint8_t out[1 << 16];
    for (int member = 0; member < 2; member++) {
        Bytes src(member == 0 ? data : data + half, member == 0 ? half : size - half);
        try {
            unp->Begin(src, unpacked, member == 1);
            while (unp->Read(out, sizeof out) > 0) {
            }
        } catch (const kit::KitError &) {
            return 0;
        }
    }
    return 0;
}
