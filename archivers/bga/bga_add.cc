// "a": creation and update. Members of an existing archive are kept byte for
// byte unless a packed item has the same name; the new archive is written to
// a temporary file beside it and renamed into place when complete.
#include "bga_commands.h"
#include "bga_names.h"
#include "bga_reader.h"
#include "bga_writer.h"
#include "kit_workers.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvik::bga {
namespace {

bool EndsWith(const std::string &s, const char *ending) {
    const size_t n = std::strlen(ending);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != ending[i])
            return false;
    return true;
}

// The method follows the archive's ending, as the program names it.
Method MethodFor(const std::string &path) {
    if (EndsWith(path, ".gza"))
        return Method::kGzip;
    if (EndsWith(path, ".bza"))
        return Method::kBzip2;
    throw kit::KitError(kit::kUnsupportedCommand,
                        path + ": the archive's name must end in .gza or .bza");
}

// Everything a record cannot hold is refused before anything is written.
void CheckItems(const std::vector<kit::PackItem> &items) {
    for (const kit::PackItem &item : items) {
        const bool folder = S_ISDIR(item.st.st_mode);
        if (!folder && !S_ISREG(item.st.st_mode))
            throw kit::KitError(kit::kInputNotFound,
                                item.path + ": not a file or folder; a GZA or BZA archive "
                                            "cannot hold it and nothing was packed");
        if (!folder && static_cast<uint64_t>(item.st.st_size) > kMaxMemberSize)
            throw kit::KitError(kit::kInputNotFound,
                                item.path + ": 4 GiB or more; a GZA or BZA member cannot hold "
                                            "it and nothing was packed");
        EncodeName(item.name, folder);
    }
}

std::vector<Record> ReadOldArchive(const std::string &path, int fd) {
    try {
        Source src(fd);
        return ReadAllRecords(src, path);
    } catch (const kit::KitError &e) {
        if (e.code() == kit::kNotAnArchive)
            throw kit::KitError(kit::kNotAnArchive,
                                path + ": exists and is not a GZA or BZA archive; left as it is");
        throw kit::KitError(kit::kUpdateFailed,
                            std::string("cannot carry the archive over: ") + e.what());
    }
}

} // namespace

int32_t AddCommand(const kit::Call &call) {
    const kit::CommandLine &cmd = call.cmd;
    const std::string &path = cmd.archive;
    const Method method = MethodFor(path);
    // Collected before the temporary file exists, so that it is never packed.
    kit::PackJob job =
        kit::PreparePack(path, cmd.baseDir, kit::ExpandSelection(cmd.selection),
                         kit::ArchiveTarget::Mode::kCreateOrUpdate, cmd.Has("-r"), true, call.rep);
    const kit::ArchiveTarget &target = job.target;
    const std::vector<kit::PackItem> &items = job.items;
    CheckItems(items);
    std::vector<Record> old;
    if (target.exists())
        old = ReadOldArchive(path, target.fd());

    std::set<std::string> replaced;
    for (const kit::PackItem &item : items)
        replaced.insert(item.name);

    kit::AtomicOutput out(path);
    RecordWriter writer(out.fd(), method, path, kit::WorkerCount());
    for (const Record &rec : old)
        if (!rec.nameDecoded || !replaced.count(rec.name))
            writer.CopyRaw(target.fd(), rec.offset, rec.End() - rec.offset);
    for (const kit::PackItem &item : items) {
        if (S_ISDIR(item.st.st_mode)) {
            writer.AddFolder(item.name, item.st);
            continue;
        }
        writer.AddFile(item.name, item.path, item.st);
    }
    writer.Finish();
    target.Commit(out);
    return 0;
}

} // namespace brenvik::bga
