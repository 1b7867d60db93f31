// Recognising a cabinet, and reading an existing one back for an update.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cabinet.h"
#include "layout.h"

namespace brenvik::cab {

namespace {

kit::ArchiveReader OpenCab(const std::string &path, std::string &why) {
    kit::ArchiveReader a(archive_read_new());
    archive_read_support_format_cab(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), size_t{64} * 1024) != ARCHIVE_OK) {
        const char *e = archive_error_string(a.get());
        why = e ? e : "not a cabinet";
        return nullptr;
    }
    return a;
}

[[noreturn]] void WriteFailure(const std::string &what) {
    const int err = errno;
    throw kit::KitError(kit::WriteErrorCode(err), what + ": " + kit::ErrnoText(err));
}

// Appends the current member's data to `fd`; returns how many bytes it had. A member that
// cannot be read -> kUpdateFailed.
std::uint64_t CopyData(archive *a, int fd, const std::string &target, const std::string &member) {
    const void *buf;
    size_t len;
    la_int64_t offset;
    int r;
    std::uint64_t copied = 0;
    while ((r = archive_read_data_block(a, &buf, &len, &offset)) == ARCHIVE_OK) {
        kit::WriteAll(fd, static_cast<const char *>(buf), len, target);
        copied += len;
    }
    if (r != ARCHIVE_EOF) {
        const char *msg = archive_error_string(a);
        throw kit::KitError(kit::kUpdateFailed,
                            member + " cannot be read: " + (msg ? msg : "broken data"));
    }
    return copied;
}

} // namespace

bool LooksLikeCabinet(const std::string &path) {
    // Non-blocking: opening a FIFO would wait for a writer forever.
    kit::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // A plain cabinet must have a sane header; one behind a program stub (MZ) is left to
    // libarchive's search. Either way libarchive must read the first member header.
    if (kit::ReadAt(fd.get(), 0, 2) != "MZ") {
        std::optional<Header> h = ReadHeader(fd.get());
        if (!h || h->start != 0)
            return false;
    }
    std::string why;
    kit::ArchiveReader a = OpenCab(path, why);
    if (!a)
        return false;
    archive_entry *e;
    int r = archive_read_next_header(a.get(), &e);
    return r == ARCHIVE_OK || r == ARCHIVE_WARN || r == ARCHIVE_EOF;
}

void ExistingMembers::Load(const std::string &cabinet, const std::string &work_parent) {
    if (!LooksLikeCabinet(cabinet))
        throw kit::KitError(kit::kNotAnArchive,
                            cabinet + ": exists but is not a cabinet; left unchanged");
    std::string why;
    kit::ArchiveReader a = OpenCab(cabinet, why);
    if (!a)
        throw kit::KitError(kit::kNotAnArchive, cabinet + ": " + why);

    // Beside the cabinet, as the new one will be: the same file system's room.
    const std::string folder = work_parent.empty() ? std::string(".") : work_parent;
    data_ = kit::UniqueFd(kit::OpenScratch(folder));
    if (!data_)
        WriteFailure("cannot make a work file in " + folder);
    const std::string shown = cabinet + " (old members)";

    archive_entry *e;
    for (std::uint64_t at = 0;;) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            const char *msg = archive_error_string(a.get());
            throw kit::KitError(kit::kUpdateFailed, cabinet + ": cannot be read for the update: " +
                                                        (msg ? msg : "broken"));
        }
        const char *raw = archive_entry_pathname(e);
        auto name = DecodeMemberName(raw ? raw : "");
        if (!name || name->empty())
            throw kit::KitError(kit::kUpdateFailed, cabinet + ": a member name cannot be read");

        Member m;
        m.name = ToCabName(*name);
        m.disk_path = cabinet + ": member " + *name;
        m.mtime = archive_entry_mtime(e);
        m.read_only = (archive_entry_mode(e) & 0200) == 0;
        m.data_fd = data_.get();
        m.offset = at;
        m.size = CopyData(a.get(), data_.get(), shown, m.disk_path);
        at += m.size;
        members_.push_back(std::move(m));
    }
}

} // namespace brenvik::cab
