// libFuzzer target: the stub's reading of a program file. The first byte picks what the rest
// is: 0, a whole program file (trailer, CRC, then the members); otherwise an archive of one of
// the five formats, given a correct trailer so that the readers behind the CRC are reached.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit_entry.h"
#include "stub_payload.h"

using namespace brenvik::sfx;

namespace {

void ReadAll(int fd, const std::string &path) {
    try {
        const Payload p = OpenPayload(fd, path);
        auto reader = PayloadReader(fd, p);
        std::vector<char> buf(1 << 16);
        for (int i = 0; i < 10000; ++i) {
            kit::Member m;
            if (!reader->Next(m))
                break;
            try {
                while (reader->Read(buf.data(), buf.size()) > 0) {
                }
            } catch (const kit::KitError &) {
            }
        }
    } catch (const kit::KitError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static kit::Utf8LocaleScope utf8;
    std::string file;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] == 0) {
        file = rest;
    } else {
        Trailer t;
        t.format = static_cast<Format>(data[0] % 5 + 1);
        file = std::string(16, '\x7f') + rest;
        t.offset = 16;
        t.size = rest.size();
        t.crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(rest.data()), static_cast<uInt>(rest.size())));
        file += EncodeTrailer(t);
    }
    const int fd = memfd_create("program", 0);
    if (fd < 0)
        return 0;
    if (write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()))
        ReadAll(fd, "/proc/self/fd/" + std::to_string(fd));
    close(fd);
    return 0;
}
