// "u": creation and update. Members of an existing archive are kept byte for
// byte unless a packed item has the same name; the new archive is written to
// a temporary file beside it and renamed into place when complete.
#include "lzh_pack_items.h"
#include "lzh_scan.h"
#include "lzh_writer.h"
#include "unlha_commands.h"

#include "kit_workers.h"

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
    kit::ArchiveReader reader(archive_read_new());
    struct archive *a = reader.get();
    EnableLha(a);
    std::vector<std::string> names;
    std::string error;
    if (archive_read_open_filename(a, path.c_str(), size_t{64} * 1024) != ARCHIVE_OK) {
        error = archive_error_string(a) ? archive_error_string(a) : "cannot open";
    } else {
        struct archive_entry *entry;
        int r;
        // A warning still delivers an entry. Leaving it out would shift the names against the
        // spans they are paired with.
        while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
            const char *raw = archive_entry_pathname(entry);
            const std::string bytes = raw ? raw : "";
            // Undecodable names keep their raw bytes, so that every entry yields a name. Trailing
            // slashes go, since folder names may carry one.
            names.push_back(
                kit::StripTrailingSlashes(kit::DecodeMemberName(bytes).value_or(bytes)));
        }
        if (r != ARCHIVE_EOF)
            error = archive_error_string(a) ? archive_error_string(a) : "unreadable header";
    }
    if (!error.empty())
        throw kit::KitError(kit::kUpdateFailed, path + ": cannot carry the archive over: " + error);
    return names;
}

// Parallel lists: names[i] belongs to the member at spans[i].
struct OldArchive {
    std::vector<MemberSpan> spans;
    std::vector<std::string> names;
};

// The format is probed before anything else, so a foreign file at this path is refused and not
// overwritten.
OldArchive ReadOldArchive(const std::string &path, int fd) {
    if (!kit::ProbeArchive(path, EnableLha, false).accepted)
        throw kit::KitError(kit::kNotAnArchive,
                            path + ": exists and is not an LZH archive; left as it is");
    OldArchive old;
    std::string why;
    if (!ScanMembers(fd, &old.spans, &why))
        throw kit::KitError(kit::kUpdateFailed, path + ": cannot carry the archive over: " + why);
    old.names = ReadMemberNames(path);
    // Spans and names come from two separate walks, ScanMembers and libarchive. With different
    // counts the pairing by index would drop or keep the wrong members, so the update stops.
    if (old.names.size() != old.spans.size())
        throw kit::KitError(kit::kUpdateFailed,
                            path + ": cannot carry the archive over: its headers disagree");
    return old;
}

} // namespace

// Kept members are copied first and packed items follow, so a replaced member moves to the end: a,
// b, c with a new b becomes a, c, b. An exception on the way leaves before Commit.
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
    if (target.exists())
        old = ReadOldArchive(path, target.fd());

    // Names are compared exactly, case included. If the old archive holds a name twice, both
    // members are dropped.
    std::set<std::string> replaced;
    for (const kit::PackItem &item : items)
        replaced.insert(item.name);

    kit::AtomicOutput out(path);
    std::unique_ptr<LzhWriter> writer;
    Guarded(path, path, [&] { writer = std::make_unique<LzhWriter>(out.fd()); });
    for (size_t i = 0; i < old.spans.size(); ++i) {
        if (replaced.count(old.names[i]))
            continue;
        try {
            Guarded(path, path,
                    [&] { writer->CopyRaw(target.fd(), old.spans[i].offset, old.spans[i].size); });
        } catch (const kit::KitError &e) {
            // Here the file being read is the old archive, not a selected item, so a missing-input
            // code would mislead the caller; it is reported as a failed update with the same text.
            if (e.code() != kit::kInputNotFound)
                throw;
            throw kit::KitError(kit::kUpdateFailed, std::string(e.what()));
        }
    }
    PackItems(*writer, items, path, static_cast<int>(kit::WorkerCount()));
    // Finish must succeed before Commit, which puts the new file in the old one's place. The old
    // archive's descriptor is needed until the copying above is done.
    Guarded(path, path, [&] { writer->Finish(); });
    target.Commit(out);
    return 0;
}

} // namespace brenvik::lzh
