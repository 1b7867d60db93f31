// cab32.so: the entry points Cab and CabCheckArchive.
//
//   -x  <archive> <base>/ <members...>         extract (members "*" or wildcards)
//   -a [-r] [-mlNN] <archive> <base>/ <entries> create or update (entries "@list", "dir/*", names)
//   -f <archive> <base>/                        self-extracting cabinet: not made on Linux
#include "archiver_kit.h"
#include "cab_commands.h"
#include "cabinet.h"

BRENVIK_EXPORT int32_t Cab(int32_t hwnd, const char *cmdline, char *output, uint32_t size) {
    (void)hwnd;
    return kit::RunEntry("cab32", output, size, [&](kit::Reporter &rep) -> int32_t {
        return brenvik::cab::RunCommand(kit::ParseCommandLine(cmdline), rep);
    });
}

// Any check mode is answered the same way: from the cabinet header and the first member,
// never from the name.
BRENVIK_EXPORT int32_t CabCheckArchive(const char *file, int32_t mode) {
    (void)mode;
    return kit::RunCheck(
        [&]() -> int32_t { return file && brenvik::cab::LooksLikeCabinet(file) ? 1 : 0; });
}
