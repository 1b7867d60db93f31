// "u": creation and update. Members of an existing archive are kept byte for
// byte unless a packed item has the same name; the new archive is written to
// a temporary file beside it and renamed into place when complete.
#include "lzh_scan.h"
#include "lzh_writer.h"
#include "unlha_commands.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik::lzh {
namespace {

// Member names of the old archive, in order, decoded as extraction decodes them.
std::vector<std::string> ReadMemberNames(const std::string &path) {
    // The reader must deliver one name for each member that ScanMembers finds, in the same order,
    // because ReadOldArchive pairs the two lists by index.
    kit::ArchiveReader reader(archive_read_new());
    struct archive *a = reader.get();
    EnableLha(a);
    std::vector<std::string> names;
    std::string error;
    if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        error = archive_error_string(a) ? archive_error_string(a) : "cannot open";
    } else {
        struct archive_entry *entry;
        int r;
        // ARCHIVE_WARN still delivers an entry, so its name is kept; leaving it out would shift
        // the later names against their spans.
        while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
            // A missing pathname becomes an empty string and is still pushed, which keeps the
            // member's place in the list.
            const char *raw = archive_entry_pathname(entry);
            const std::string bytes = raw ? raw : "";
            names.push_back(
                kit::StripTrailingSlashes(kit::DecodeMemberName(bytes).value_or(bytes)));
        }
        if (r != ARCHIVE_EOF)
            error = archive_error_string(a) ? archive_error_string(a) : "unreadable header";
    }
    // A walk that ended with anything but ARCHIVE_EOF throws here, so a partial list of names is
    // not handed on.
    if (!error.empty())
        throw kit::KitError(kit::kUpdateFailed, path + ": cannot carry the archive over: " + error);
    return names;
}

// The two vectors run in parallel: spans[i] and names[i] describe the same member. ReadOldArchive
// checks that their sizes agree.
struct OldArchive {
    std::vector<MemberSpan> spans;
    std::vector<std::string> names;
};

// The probe comes first, so that a file of another kind gives kNotAnArchive, while an LZH archive
// that cannot be walked gives kUpdateFailed.
OldArchive ReadOldArchive(const std::string &path, int fd) {
    if (!kit::ProbeArchive(path, EnableLha, false).accepted)
        throw kit::KitError(kit::kNotAnArchive,
                            path + ": exists and is not an LZH archive; left as it is");
    OldArchive old;
    std::string why;
    if (!ScanMembers(fd, &old.spans, &why))
        throw kit::KitError(kit::kUpdateFailed, path + ": cannot carry the archive over: " + why);
    old.names = ReadMemberNames(path);
    // The spans come from ScanMembers and the names from libarchive. With 3 spans and 2 names,
    // UpdateCommand would index past the end of names, or copy a member under another one's name.
    if (old.names.size() != old.spans.size())
        throw kit::KitError(kit::kUpdateFailed,
                            path + ": cannot carry the archive over: its headers disagree");
    return old;
}

// The kind is chosen by the mode in item.st. Failures to open or read a link throw KitError here;
// what the writer throws is left for Guarded to translate.
void AddItem(LzhWriter &writer, const kit::PackItem &item) {
    const MemberInfo info{item.name, static_cast<uint32_t>(item.st.st_mode), item.st.st_mtime};
    if (S_ISDIR(item.st.st_mode)) {
        writer.AddDirectory(info);
    } else if (S_ISLNK(item.st.st_mode)) {
        std::string target(4096, '\0');
        // readlink adds no terminator and returns the byte count, so the buffer is cut to it: a
        // link to "../file1" gives n = 8.
        const ssize_t n = readlink(item.path.c_str(), target.data(), target.size());
        if (n < 0)
            throw kit::KitError(kit::kInputNotFound,
                                "cannot read link " + item.path + ": " + kit::ErrnoText(errno));
        target.resize(static_cast<size_t>(n));
        writer.AddSymlink(info, target);
    } else if (S_ISREG(item.st.st_mode)) {
        // With O_NOFOLLOW the open fails if a link now stands where item.st recorded a regular
        // file, rather than packing the link's target.
        kit::UniqueFd in(open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (in.get() < 0)
            throw kit::KitError(kit::kInputNotFound,
                                "cannot read " + item.path + ": " + kit::ErrnoText(errno));
        writer.AddFile(in.get(), info);
    } else {
        // FIFOs, sockets and devices end up here, and the throw stops the whole update before
        // Commit.
        throw kit::KitError(kit::kInputNotFound,
                            item.path + ": not a file, folder or link; nothing was packed");
    }
}

// Runs one step of the writer, turning its exceptions into the kit's codes.
template <typename Step>
void Guarded(const std::string &subject, const std::string &archive, Step step) {
    // Handlers are tried in order. A KitError passes unchanged, and InputError is settled as a
    // reading problem before the system_error handler can call it a writing one. Exception types
    // not listed pass through untranslated.
    try {
        step();
    } catch (const kit::KitError &) {
        throw;
    } catch (const InputError &e) {
        throw kit::KitError(kit::kInputNotFound,
                            "cannot read " + subject + ": " + kit::ErrnoText(e.code().value()));
    } catch (const TooLargeError &e) {
        throw kit::KitError(kit::kInputNotFound, subject + ": " + e.what());
    } catch (const std::length_error &e) {
        throw kit::KitError(kit::kInputNotFound, subject + ": " + e.what());
    } catch (const std::system_error &e) {
        throw kit::KitError(kit::WriteErrorCode(e.code().value()),
                            "cannot write " + archive + ": " + kit::ErrnoText(e.code().value()));
    }
}

} // namespace

int32_t UpdateCommand(const kit::Call &call) {
    const kit::CommandLine &cmd = call.cmd;
    const std::string path = call.ArchiveToMake();
    // Collected before the temporary file exists, so that it is never packed.
    kit::PackJob job =
        kit::PreparePack(path, cmd.baseDir, kit::ExpandSelection(cmd.selection),
                         kit::ArchiveTarget::Mode::kCreateOrUpdate, cmd.Has("-r2"), true, call.rep);
    const kit::ArchiveTarget &target = job.target;
    const std::vector<kit::PackItem> &items = job.items;
    OldArchive old;
    // With no archive yet, old stays empty and the copying loop below does nothing, so creation
    // and update share one path.
    if (target.exists())
        old = ReadOldArchive(path, target.fd());

    // An old member whose name is in this set is not copied, and its new version follows the kept
    // members: old a, b, c with b packed again gives a, c, b.
    std::set<std::string> replaced;
    for (const kit::PackItem &item : items)
        replaced.insert(item.name);

    kit::AtomicOutput out(path);
    std::unique_ptr<LzhWriter> writer;
    // The writer is built inside the step so that Guarded can translate what its constructor
    // throws, but it must outlive the step, hence the pointer declared outside.
    Guarded(path, path, [&] { writer = std::make_unique<LzhWriter>(out.fd()); });
    for (size_t i = 0; i < old.spans.size(); ++i) {
        if (replaced.count(old.names[i]))
            continue;
        // Guarded reports a failed read as kInputNotFound, but here the input is the old archive,
        // so that code is turned into kUpdateFailed with the same message. Other codes, such as
        // write errors, pass as they are.
        try {
            Guarded(path, path,
                    [&] { writer->CopyRaw(target.fd(), old.spans[i].offset, old.spans[i].size); });
        } catch (const kit::KitError &e) {
            if (e.code() != kit::kInputNotFound)
                throw;
            throw kit::KitError(kit::kUpdateFailed, std::string(e.what()));
        }
    }
    for (const kit::PackItem &item : items) {
        kit::ProgressItem(item.name);
        Guarded(item.path, path, [&] { AddItem(*writer, item); });
        // The amount reported is the size recorded when the items were collected; folders and
        // links count as 0.
        kit::ProgressData(S_ISREG(item.st.st_mode) ? static_cast<uint64_t>(item.st.st_size) : 0);
    }
    // Finish must come before Commit: if it throws, Commit is not reached and the archive at path
    // stays as it was.
    Guarded(path, path, [&] { writer->Finish(); });
    target.Commit(out);
    return 0;
}

} // namespace brenvik::lzh
