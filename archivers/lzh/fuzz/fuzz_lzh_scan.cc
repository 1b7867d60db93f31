// The LZH member walk of an update on any bytes: no crash, every span inside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lzh_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fd = memfd_create("lzh", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
        abort();
    std::vector<brenvik::lzh::MemberSpan> spans;
    std::string why;
    if (brenvik::lzh::ScanMembers(fd, &spans, &why))
        for (const auto &s : spans)
            if (s.size == 0 || s.offset + s.size > size)
                abort();
    close(fd);
    return 0;
}
