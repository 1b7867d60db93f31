// libFuzzer target for the record reader: any bytes as an archive, walked
// both ways (the header walk used by listing and update, and the member
// reader used by extraction), every member's data decoded and its name put through the
// kit's name rules.
#include "bga_reader.h"
#include "kit_entry.h"
#include "tests/fuzz/name_rules.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

using namespace brenvik::bga;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = memfd_create("bga-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    (void)CheckFirstRecord(fd);
    try {
        Source src(fd);
        (void)ReadAllRecords(src, "fuzz");
    } catch (const kit::KitError &) {
    }
    try {
        BgaReader reader(fd, "fuzz");
        // Declared sizes reach 4 GiB: a bound on the bytes decoded per input keeps each run
        // short.
        kitfuzz::ReadMembers(reader, {.members = 10000, .budget = 64u << 20});
    } catch (const kit::KitError &) {
    }
    close(fd);
    return 0;
}
