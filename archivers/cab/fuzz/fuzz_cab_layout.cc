// The cabinet header and file records on any bytes: no crash, a header found lies in the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cab_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fd = memfd_create("cab", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
        abort();
    if (auto h = brenvik::cab::ReadHeader(fd); h && h->start + brenvik::cab::header::kSize > size)
        abort();
    if (auto l = brenvik::cab::ReadLayout("/proc/self/fd/" + std::to_string(fd)))
        brenvik::cab::HasCodePageNames(*l);
    close(fd);
    return 0;
}
