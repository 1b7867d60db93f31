// Recognising a cabinet, and reading an existing one back for an update.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cabinet.h"
#include "kit_signal.h"
#include "layout.h"

namespace brenvik::cab {

namespace {

kit::ArchiveReader OpenCab(const std::string &path, std::string &why) {
    kit::ArchiveReader a(archive_read_new());
    archive_read_support_format_cab(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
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

// Copies the current member's data to `fd`; a member that cannot be read -> kUpdateFailed.
void CopyData(archive *a, int fd, const std::string &target, const std::string &member) {
    const void *buf;
    size_t len;
    la_int64_t offset;
    int r;
    while ((r = archive_read_data_block(a, &buf, &len, &offset)) == ARCHIVE_OK)
        kit::WriteAll(fd, static_cast<const char *>(buf), len, target);
    if (r != ARCHIVE_EOF) {
        const char *msg = archive_error_string(a);
        throw kit::KitError(kit::kUpdateFailed,
                            member + " cannot be read: " + (msg ? msg : "broken data"));
    }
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

ExistingMembers::~ExistingMembers() {
    for (const auto &m : members_)
        unlink(m.disk_path.c_str());
    if (!work_dir_.empty())
        rmdir(work_dir_.c_str());
    kit::ForgetOnSignal(signal_slot_);
    if (parent_fd_ >= 0)
        close(parent_fd_);
}

void ExistingMembers::Load(const std::string &cabinet, const std::string &work_parent) {
    if (!LooksLikeCabinet(cabinet))
        throw kit::KitError(kit::kNotAnArchive,
                            cabinet + ": exists but is not a cabinet; left unchanged");
    std::string why;
    kit::ArchiveReader a = OpenCab(cabinet, why);
    if (!a)
        throw kit::KitError(kit::kNotAnArchive, cabinet + ": " + why);

    std::string tmpl =
        (work_parent.empty() ? std::string(".") : work_parent) + "/.cab-update-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        WriteFailure("cannot make a work folder in " + work_parent);
    work_dir_ = tmpl;
    // A stop signal takes the work folder and what is in it away too: it holds copies of the
    // members, beside the cabinet.
    parent_fd_ =
        open(work_parent.empty() ? "." : work_parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd_ >= 0)
        signal_slot_ = kit::RemoveNumberedFolderOnSignal(
            parent_fd_, tmpl.c_str() + tmpl.rfind('/') + 1, &files_);

    archive_entry *e;
    for (std::size_t index = 0;; ++index) {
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
        m.disk_path = work_dir_ + "/" + std::to_string(index);
        m.mtime = archive_entry_mtime(e);
        m.read_only = (archive_entry_mode(e) & 0200) == 0;
        files_.store(index + 1, std::memory_order_release);
        kit::UniqueFd fd(open(m.disk_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd)
            WriteFailure(m.disk_path);
        members_.push_back(m); // from now on the destructor removes it
        CopyData(a.get(), fd.get(), m.disk_path, cabinet + ": member " + *name);
        if (close(fd.Release()) != 0)
            WriteFailure(m.disk_path);
    }
}

} // namespace brenvik::cab
