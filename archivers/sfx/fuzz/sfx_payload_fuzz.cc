// libFuzzer target: the stub's reading of a program file. The first byte picks what the rest
// is: 0, a whole program file (trailer, CRC, then the members); otherwise an archive of one of
// the five formats, given a correct trailer so that the readers behind the CRC are reached;
// 0xFF, lines of the window's conversation, split and checked to survive escaping again.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit_entry.h"
#include "stub_payload.h"
#include "tests/fuzz/name_rules.h"
#include "window/window_protocol.h"

using namespace brenvik::sfx;

namespace {

void ReadAll(int fd, const std::string &path) {
    try {
        const Payload p = OpenPayload(fd, path);
        auto reader = PayloadReader(fd, p);
        kitfuzz::ReadMembers(*reader, {.members = 10000});
    } catch (const kit::KitError &) {
    }
}

// Each line split; its fields escaped and joined again must split into the same fields.
void Lines(const std::string &text) {
    using namespace brenvik::sfx::window;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        char *f[kMaxFields];
        const int n = SplitLine(line.data(), line.size(), f);
        if (n < 0)
            continue;
        if (n < 1 || n > kMaxFields)
            __builtin_trap();
        std::vector<std::string> fields(f, f + n);
        std::string again;
        for (const std::string &field : fields) {
            if (&field != &fields.front())
                again += '\t';
            const size_t from = again.size();
            again.resize(from + EscapedSize(field.data(), field.size()));
            if (Escape(field.data(), field.size(), again.data() + from) !=
                again.data() + again.size())
                __builtin_trap();
        }
        if (again.find('\n') != std::string::npos)
            __builtin_trap();
        char *g[kMaxFields];
        if (SplitLine(again.data(), again.size(), g) != n)
            __builtin_trap();
        for (int i = 0; i < n; ++i)
            if (fields[i] != g[i])
                __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    if (data[0] == 0xFF) {
        Lines(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
        return 0;
    }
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
