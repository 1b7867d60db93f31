// libFuzzer target: any bytes as a RAR archive, through the marker search, the RAR5 block
// reader and, for what it finds, the decoder; every member is read to its end and its name and
// link target put through the kit's name rules.
#include <cstdint>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "kit_entry.h"
#include "rar_reader.h"
#include "tests/fuzz/name_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int fd = memfd_create("fuzz.rar", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        rar::Marker m = rar::FindMarker(path);
        if (m.generation != rar::Generation::kRar5)
            return 0;
        rar::OpenedArchive a = rar::OpenRar5(path, m.offset);
        // Output per input bounded, to keep runs short.
        kitfuzz::ReadMembers(*a.reader,
                             {.members = 4096, .budget = uint64_t(1) << 20, .skipProblems = true});
    } catch (const kit::KitError &) {
    }
    return 0;
}
