// Check entry points: answer from the archive's real structure, never from its name.
#pragma once
#include <string>

struct archive;

namespace kit {

// Registers the formats and filters a library reads, on a new reader.
using EnableFormats = void (*)(struct archive *);

struct ProbeResult {
    bool accepted = false;
    int format = 0; // archive_format() after the first header
    int filter = 0; // archive_filter_code(a, 0)
};

// Opens `path` with the formats of `enable` and reads the first header (an archive with no
// members counts when the format is known). With rejectRawNone, libarchive's raw format over
// no filter (which takes any file at all) is refused.
ProbeResult ProbeArchive(const std::string &path, EnableFormats enable, bool rejectRawNone);

} // namespace kit
