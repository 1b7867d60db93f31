/*
 * Tells documents built on ZIP from other archives by walking the member names until a telling one
 * turns up.
 */
#include "kit_documents.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "kit_handles.h"

namespace kit {

bool IsZipDocument(const std::string &path) {
    ArchiveReader a(archive_read_new());
    // The seekable reader walks the central directory: names only, no member data read.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 64 << 10) != ARCHIVE_OK)
        return false;
    struct archive_entry *e;
    // A nameless member also clears `first`, since `continue` still runs the loop's step;
    // "mimetype" therefore counts only as the very first entry.
    for (bool first = true; archive_read_next_header(a.get(), &e) == ARCHIVE_OK; first = false) {
        const char *name = archive_entry_pathname(e);
        if (name == nullptr)
            continue;
        if (first && std::strcmp(name, "mimetype") == 0)
            return true;
        if (std::strcmp(name, "[Content_Types].xml") == 0)
            return true;
    }
    return false;
}

} // namespace kit
