// libFuzzer target for the ARJ header reader and decoders. An input that starts with the header
// id is an archive, read member by member through the reader (from a memory file); any other
// input is one data part for the decoder: method (byte 0 mod 5), original size (bytes 1-3),
// then the compressed bytes. Every member read goes through the kit's name rules.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "arj_decoder.h"
#include "arj_reader.h"
#include "kit_entry.h"
#include "tests/fuzz/name_rules.h"

namespace {

// Output taken from one member before moving on: the format can expand a few bytes into
// gigabytes, which says nothing new about the decoder.
constexpr size_t kOutputCap = 4 << 20;

using kit::MemorySource;

void FuzzArchive(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("arj-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        arj::Reader reader(path);
        kitfuzz::ReadMembers(reader, {.perMember = kOutputCap});
    } catch (const kit::KitError &) {
    }
}

void FuzzDecoder(const uint8_t *data, size_t size) {
    if (size < 4)
        return;
    const uint8_t method = data[0] % 5;
    const uint32_t original = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
    const uint32_t compressed = static_cast<uint32_t>(size - 4);
    MemorySource source(data + 4, compressed);
    static arj::Decoder decoder;
    static uint8_t out[64 * 1024];
    try {
        decoder.Start(&source, method, method == 0 ? original : compressed, original);
        while (decoder.Read(out, sizeof out) > 0) {
        }
    } catch (const arj::DataError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 2 && data[0] == arj::kId0 && data[1] == arj::kId1)
        FuzzArchive(data, size);
    else
        FuzzDecoder(data, size);
    return 0;
}
