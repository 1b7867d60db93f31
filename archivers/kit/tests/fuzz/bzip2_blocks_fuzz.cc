// libFuzzer target for the parallel bzip2 reader: the bit-level block search, the copying of
// a block into a stream of its own, and the CRC checks. Whatever the input, no crash; and
// when libbz2 itself decodes the input start to end, the parallel decoder gives the same
// bytes.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kit_parallel_bzip2.h"

namespace {

constexpr size_t kMaxOutput = 32 << 20; // a block may expand a lot: keep runs quick

struct TooLarge {};

// libbz2 over every stream in turn; false when it fails anywhere or trailing bytes are left.
bool Reference(const uint8_t *data, size_t size, std::string *out) {
    size_t at = 0;
    while (at < size) {
        bz_stream z{};
        if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
            return false;
        char buf[65536];
        z.next_in = const_cast<char *>(reinterpret_cast<const char *>(data + at));
        z.avail_in = static_cast<unsigned>(size - at);
        int r;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            r = BZ2_bzDecompress(&z);
            out->append(buf, sizeof buf - z.avail_out);
        } while (r == BZ_OK && out->size() < kMaxOutput && (z.avail_in > 0 || z.avail_out == 0));
        size_t left = z.avail_in;
        BZ2_bzDecompressEnd(&z);
        if (r != BZ_STREAM_END)
            return false;
        at = size - left;
    }
    return size > 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string ours;
    bool ok = false;
    try {
        kit::DecodeBzip2Parallel(data, size, 2, [&](const char *d, size_t n) {
            ours.append(d, n);
            if (ours.size() > kMaxOutput)
                throw TooLarge{};
        });
        ok = true;
    } catch (const kit::Bzip2Error &) {
    } catch (const TooLarge &) {
        return 0;
    }
    std::string reference;
    if (Reference(data, size, &reference) && reference.size() <= kMaxOutput) {
        if (!ok || ours != reference)
            std::abort(); // libbz2 reads it, so must we, to the same bytes
    }
    return 0;
}
