// libFuzzer targets for our LZH reader and decoders. A decoder target takes one member's data:
// bytes 0-2 the original size (at most 1 MiB), byte 3 picks a variant (-lh4- to -lh7- for the
// block decoder), then the compressed bytes. The reader target takes a whole archive (from a
// memory file): every member goes through the kit's name rules and its data is read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kit_entry.h"
#include "lzh_decode.h"
#include "lzh_reader.h"
#include "name_rules.h"

namespace {

using brenvik::lzh::Method;

// Output taken from one member: the methods expand a few bytes into much more, which says
// nothing new about the decoder.
constexpr size_t kOutputCap = 4 << 20;

using kit::MemorySource;

[[maybe_unused]] void FuzzArchive(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("lzh-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        brenvik::lzh::LzhReader reader(path, std::nullopt);
        kitfuzz::ReadMembers(reader, {.perMember = kOutputCap});
    } catch (const kit::KitError &) {
    }
}

[[maybe_unused]] void FuzzDecoder(Method method, const uint8_t *data, size_t size) {
    if (size < 4)
        return;
    const uint32_t original = (data[0] | data[1] << 8 | data[2] << 16) & 0xFFFFF;
    if (method == Method::kLh4)
        method = static_cast<Method>(static_cast<int>(Method::kLh4) + data[3] % 4);
    MemorySource source(data + 4, size - 4);
    static brenvik::lzh::Decoder decoder;
    static uint8_t out[64 * 1024];
    try {
        decoder.Start(&source, method, size - 4, original);
        uint64_t total = 0;
        size_t n;
        while ((n = decoder.Read(out, sizeof out)) > 0)
            if ((total += n) > original)
                __builtin_trap(); // more than the stated size
    } catch (const brenvik::lzh::DataError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
#if defined(LZH_FUZZ_READER)
    FuzzArchive(data, size);
#elif defined(LZH_FUZZ_LZS)
    FuzzDecoder(Method::kLzs, data, size);
#elif defined(LZH_FUZZ_LZ5)
    FuzzDecoder(Method::kLz5, data, size);
#elif defined(LZH_FUZZ_LH1)
    FuzzDecoder(Method::kLh1, data, size);
#else
    FuzzDecoder(Method::kLh4, data, size);
#endif
    return 0;
}
