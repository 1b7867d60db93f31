// Recognising a cabinet, and reading an existing one back for an update.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "cabinet.h"

namespace brenvik::cab {

namespace {

struct ReaderDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

std::uint32_t Le32(const unsigned char *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// The fixed header of a cabinet at the start of a file: signature, version 1, offsets that
// fit the declared size. A declared size past the end of the file is a truncated cabinet, still
// a cabinet whose intact members can be extracted.
bool PlainHeaderFits(const unsigned char *h) {
    if (std::memcmp(h, "MSCF", 4) != 0)
        return false;
    std::uint32_t size = Le32(h + 8), files_at = Le32(h + 16);
    unsigned major = h[25], folders = h[26] | (h[27] << 8), files = h[28] | (h[29] << 8);
    if (major != 1 || size < 36)
        return false;
    return files == 0 || (folders > 0 && files_at >= 36 && files_at < size);
}

Reader OpenCab(const std::string &path, std::string &why) {
    Reader a(archive_read_new());
    archive_read_support_format_cab(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        const char *e = archive_error_string(a.get());
        why = e ? e : "not a cabinet";
        return nullptr;
    }
    return a;
}

// Copies the current member's data to `fd`.
Result CopyData(archive *a, int fd, const std::string &target) {
    const void *buf;
    size_t len;
    la_int64_t offset;
    int r;
    while ((r = archive_read_data_block(a, &buf, &len, &offset)) == ARCHIVE_OK) {
        const char *p = static_cast<const char *>(buf);
        while (len > 0) {
            ssize_t n = write(fd, p, len);
            if (n < 0)
                return {kit::WriteErrorCode(errno), target + ": " + std::strerror(errno)};
            p += n;
            len -= static_cast<size_t>(n);
        }
    }
    if (r != ARCHIVE_EOF) {
        const char *msg = archive_error_string(a);
        return {kit::kUpdateFailed, msg ? msg : "broken data"};
    }
    return {};
}

} // namespace

bool LooksLikeCabinet(const std::string &path) {
    // Non-blocking: opening a FIFO would wait for a writer forever.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    unsigned char h[36];
    struct stat st;
    bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, h, sizeof h, 0) == 36;
    close(fd);
    // A plain cabinet must have a sane header; one behind a program stub (MZ) is left to
    // libarchive's search. Either way libarchive must read the first member header.
    if (!read || !((h[0] == 'M' && h[1] == 'Z') || PlainHeaderFits(h)))
        return false;
    std::string why;
    Reader a = OpenCab(path, why);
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
}

Result ExistingMembers::Load(const std::string &cabinet, const std::string &work_parent) {
    if (!LooksLikeCabinet(cabinet))
        return {kit::kNotAnArchive, cabinet + ": exists but is not a cabinet; left unchanged"};
    std::string why;
    Reader a = OpenCab(cabinet, why);
    if (!a)
        return {kit::kNotAnArchive, cabinet + ": " + why};

    std::string tmpl =
        (work_parent.empty() ? std::string(".") : work_parent) + "/.cab-update-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return {kit::WriteErrorCode(errno),
                "cannot make a work folder in " + work_parent + ": " + std::strerror(errno)};
    work_dir_ = tmpl;

    archive_entry *e;
    for (std::size_t index = 0;; ++index) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            const char *msg = archive_error_string(a.get());
            return {kit::kUpdateFailed,
                    cabinet + ": cannot be read for the update: " + (msg ? msg : "broken")};
        }
        const char *raw = archive_entry_pathname(e);
        auto name = DecodeMemberName(raw ? raw : "");
        if (!name || name->empty())
            return {kit::kUpdateFailed, cabinet + ": a member name cannot be read"};

        Member m;
        m.name = ToCabName(*name);
        m.disk_path = work_dir_ + "/" + std::to_string(index);
        m.mtime = archive_entry_mtime(e);
        m.read_only = (archive_entry_mode(e) & 0200) == 0;
        int fd = open(m.disk_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return {kit::WriteErrorCode(errno), m.disk_path + ": " + std::strerror(errno)};
        members_.push_back(m); // from now on the destructor removes it
        Result step = CopyData(a.get(), fd, m.disk_path);
        if (close(fd) != 0 && step)
            step = {kit::WriteErrorCode(errno), m.disk_path + ": " + std::strerror(errno)};
        if (step.code == kit::kUpdateFailed)
            step.message = cabinet + ": member " + *name + " cannot be read: " + step.message;
        if (!step)
            return step;
    }
    return {};
}

} // namespace brenvik::cab
