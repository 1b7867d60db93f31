// libFuzzer target: any bytes as RAR5 compressed data. The first byte picks the dictionary and
// the variant, the next two the unpacked size, the third is unused; the rest is the packed stream,
// decoded as one member, or as two members of one solid stream.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kit_entry.h"
#include "unpack50.h"

namespace {

class Bytes : public rar::PackedSource {
public:
    Bytes(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    size_t ReadPacked(uint8_t *buf, size_t n) override {
        size_t c = std::min(n, n_);
        std::copy(p_, p_ + c, buf);
        p_ += c;
        n_ -= c;
        return c;
    }

private:
    const uint8_t *p_;
    size_t n_;
};

void Drain(rar::Unpacker &u) {
    std::vector<uint8_t> out(1 << 16);
    while (u.Read(out.data(), out.size()) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    unsigned mode = data[0];
    size_t dict = size_t(0x20000) << (mode & 7);
    // Up to 64 KiB, to keep runs short (the window's wrap is met by the fixtures and the bench).
    uint64_t unpacked = uint64_t(data[1]) | uint64_t(data[2]) << 8;
    data += 4;
    size -= 4;
    auto u = (mode & 0x10) ? rar::MakeUnpacker70(dict) : rar::MakeUnpacker50(dict);
    try {
        if (mode & 0x20) {
            size_t half = size / 2;
            Bytes first(data, half), second(data + half, size - half);
            u->Begin(first, unpacked / 2, false);
            Drain(*u);
            u->Begin(second, unpacked - unpacked / 2, true);
            Drain(*u);
        } else {
            Bytes all(data, size);
            u->Begin(all, unpacked, false);
            Drain(*u);
        }
    } catch (const kit::KitError &) {
    }
    return 0;
}
