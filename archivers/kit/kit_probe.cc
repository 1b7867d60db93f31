#include "kit_probe.h"

#include "kit_codes.h"
#include "kit_libarchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

namespace kit {

ProbeResult ProbeArchive(const std::string &path, EnableFormats enable, bool rejectRawNone) {
    ProbeResult res;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return res;
    struct archive *a = archive_read_new();
    if (a == nullptr)
        return res;
    enable(a);
    if (archive_read_open_filename(a, path.c_str(), 1 << 16) == ARCHIVE_OK) {
        struct archive_entry *e = nullptr;
        int r = archive_read_next_header(a, &e);
        res.format = archive_format(a);
        res.filter = archive_filter_code(a, 0);
        bool known = (res.format & ARCHIVE_FORMAT_BASE_MASK) != 0 &&
                     (res.format & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_EMPTY;
        if (r == ARCHIVE_OK || r == ARCHIVE_WARN)
            res.accepted = known;
        // An archive with no members (empty ZIP, a tar of zero blocks) is still one.
        if (r == ARCHIVE_EOF)
            res.accepted = known;
        // A known format whose first header is encrypted is still an archive of this kind
        // (extraction then refuses it with kEncrypted).
        if (r < ARCHIVE_WARN && known && LibarchiveErrorCode(a) == kEncrypted)
            res.accepted = true;
        if ((res.format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW && rejectRawNone &&
            res.filter == ARCHIVE_FILTER_NONE)
            res.accepted = false;
    }
    archive_read_free(a);
    return res;
}

} // namespace kit
