// Owning handles for libarchive's readers, writers and entries.
#pragma once
#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace kit {

// unique_ptr skips the deleter when null. The status archive_read_free returns is dropped.
struct ReaderFree {
    void operator()(struct archive *a) const { archive_read_free(a); }
};
// Freeing also closes an archive still open, and its status is lost here: call archive_write_close
// first to see write errors.
struct WriterFree {
    void operator()(struct archive *a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry *e) const { archive_entry_free(e); }
};

using ArchiveReader = std::unique_ptr<struct archive, ReaderFree>;
using ArchiveWriter = std::unique_ptr<struct archive, WriterFree>;
using ArchiveEntry = std::unique_ptr<struct archive_entry, EntryFree>;

} // namespace kit
