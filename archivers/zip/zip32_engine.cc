// ZIP32.so: writes ZIP archives (deflate levels 0-9, UTF-8 names flagged, ZIP64 when needed).
#include "zip32_engine.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archiver_kit.h"

namespace {

// Copies one member of the old archive into the new one (decompressed and compressed again:
// libarchive cannot move compressed data as it is).
void CopyOldMember(struct archive *in, struct archive_entry *e, struct archive *out,
                   const std::string &name) {
    if (archive_entry_is_encrypted(e))
        throw kit::KitError(kit::kUpdateFailed, "cannot carry over the encrypted member " + name +
                                                    "; archive unchanged");
    kit::CheckWrite(out, archive_write_header(out, e), name);
    const void *buf;
    size_t size;
    la_int64_t offset;
    for (;;) {
        int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK) {
            const char *m = archive_error_string(in);
            throw kit::KitError(kit::kUpdateFailed, "cannot carry over " + name + ": " +
                                                        (m ? m : "damaged") +
                                                        "; archive unchanged");
        }
        if (archive_write_data(out, buf, size) < 0)
            kit::CheckWrite(out, ARCHIVE_FATAL, name);
    }
    kit::CheckWrite(out, archive_write_finish_entry(out), name);
}

// The archive comment of a ZIP file: the end record is the last thing in the file, its last
// field the comment's length, then the comment. Empty when there is none.
std::string ArchiveComment(int fd, const struct stat &st) {
    constexpr size_t kEndRecord = 22, kMaxComment = 0xFFFF;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const size_t span = static_cast<size_t>(std::min<uint64_t>(size, kEndRecord + kMaxComment));
    const std::string tail = kit::ReadAt(fd, size - span, span);
    for (size_t at = tail.size() >= kEndRecord ? tail.size() - kEndRecord + 1 : 0; at-- > 0;) {
        if (tail.compare(at, 4, "PK\x05\x06") != 0)
            continue;
        const size_t length = kit::Le16(tail, at + 20);
        if (at + kEndRecord + length == tail.size())
            return tail.substr(at + kEndRecord, length);
    }
    return {};
}

// libarchive writes no archive comment: it goes into the end record the writer left, the
// last 22 bytes of the file with a zero comment length.
void AppendComment(int fd, const std::string &comment, const std::string &path) {
    if (comment.empty())
        return;
    struct stat st;
    const unsigned char length[2] = {static_cast<unsigned char>(comment.size() & 0xFF),
                                     static_cast<unsigned char>(comment.size() >> 8)};
    if (fstat(fd, &st) != 0 || pwrite(fd, length, 2, st.st_size - 2) != 2 ||
        pwrite(fd, comment.data(), comment.size(), st.st_size) !=
            static_cast<ssize_t>(comment.size())) {
        int err = errno;
        throw kit::KitError(kit::WriteErrorCode(err),
                            "cannot write " + path + ": " + kit::ErrnoText(err));
    }
}

int32_t Pack(const Zip32Job &job, kit::Reporter &rep) {
    const std::string path = job.archive;
    kit::PackJob pack = kit::PreparePack(
        path, job.baseDir, std::vector<std::string>(job.entries, job.entries + job.entryCount),
        kit::ArchiveTarget::Mode::kCreateOrUpdate, job.recursive != 0, true, rep);
    const kit::ArchiveTarget &target = pack.target;
    const std::vector<kit::PackItem> &items = pack.items;
    const bool update = target.exists();
    const std::string comment = update ? ArchiveComment(target.fd(), target.st()) : "";

    kit::AtomicOutput out(path);
    kit::ArchiveWriter w(archive_write_new());
    archive_write_set_format_zip(w.get());
    std::string opts = job.level <= 0 ? "zip:compression=store"
                                      : "zip:compression=deflate,zip:compression-level=" +
                                            std::to_string(job.level > 9 ? 9 : job.level);
    if (archive_write_set_options(w.get(), opts.c_str()) < ARCHIVE_WARN)
        throw kit::KitError(kit::kInternal, archive_error_string(w.get()));
    // Larger blocks: fewer write calls on big archives.
    archive_write_set_bytes_per_block(w.get(), 1 << 16);
    if (archive_write_open_fd(w.get(), out.fd()) != ARCHIVE_OK)
        kit::CheckWrite(w.get(), ARCHIVE_FATAL, path);

    if (update) {
        std::map<std::string, size_t> byName;
        for (size_t i = 0; i < items.size(); ++i)
            byName[items[i].name] = i;
        std::vector<bool> written(items.size(), false);
        kit::ArchiveReader r(archive_read_new());
        archive_read_support_format_zip(r.get());
        if (archive_read_open_filename(r.get(), path.c_str(), 1 << 20) != ARCHIVE_OK)
            throw kit::KitError(kit::kNotAnArchive, "exists and is not a ZIP archive: " + path);
        for (;;) {
            struct archive_entry *e;
            int rr = archive_read_next_header(r.get(), &e);
            if (rr == ARCHIVE_EOF)
                break;
            if (rr < ARCHIVE_WARN) {
                const char *m = archive_error_string(r.get());
                throw kit::KitError(kit::kUpdateFailed,
                                    path + ": " + (m ? m : "unreadable") + "; archive unchanged");
            }
            // Old names without the UTF-8 flag (CP932 from Windows) are carried over as UTF-8.
            const char *p = archive_entry_pathname(e);
            auto decoded = kit::DecodeMemberName(p ? p : "");
            if (!decoded)
                throw kit::KitError(kit::kUpdateFailed,
                                    path + ": a member name is neither UTF-8 nor code page 932; "
                                           "archive unchanged");
            archive_entry_copy_pathname(e, decoded->c_str());
            std::string name = kit::StripTrailingSlashes(*decoded);
            auto it = byName.find(name);
            if (it != byName.end()) {
                // Replaced in place by the new file of the same name.
                if (!written[it->second])
                    kit::WritePackItems(w.get(), {items[it->second]});
                written[it->second] = true;
                continue;
            }
            CopyOldMember(r.get(), e, w.get(), name);
        }
        std::vector<kit::PackItem> rest;
        for (size_t i = 0; i < items.size(); ++i)
            if (!written[i])
                rest.push_back(items[i]);
        kit::WritePackItems(w.get(), rest);
    } else {
        kit::WritePackItems(w.get(), items);
    }
    kit::CheckWrite(w.get(), archive_write_close(w.get()), path);
    AppendComment(out.fd(), comment, path);
    target.Commit(out);
    return 0;
}

} // namespace

BRENVIK_EXPORT int32_t Zip32Pack(const Zip32Job *job) {
    return kit::RunEntry("ZIP32", job ? job->output : nullptr, job ? job->outputSize : 0,
                         [&](kit::Reporter &rep) -> int32_t {
                             if (job == nullptr || job->archive == nullptr ||
                                 job->baseDir == nullptr)
                                 throw kit::KitError(kit::kBadCommand, "incomplete job");
                             return Pack(*job, rep);
                         });
}
