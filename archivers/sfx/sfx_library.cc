#include "sfx_library.h"

#include <sys/stat.h>

#include "kit_atomic.h"
#include "kit_libarchive.h"
#include "sfx_build.h"

namespace brenvik::sfx {

int32_t MakeFromLine(const kit::Call &call, Format format,
                     bool (*isArchive)(const std::string &archive)) {
    const std::string &archive = call.cmd.archive;
    struct stat st;
    if (stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw kit::KitError(kit::kArchiveNotFound, "cannot open " + archive);
    if (!isArchive(archive))
        throw kit::KitError(kit::kNotAnArchive,
                            std::string("not a ") + FormatName(format) + " archive: " + archive);
    MakeSelfExtracting(archive, format, call.rep);
    return 0;
}

void ReadPayloadIfProgram(kit::ExtractRequest &req, Format format) {
    if (auto t = TrailerOfFile(req.archivePath, format))
        req.window = ArchiveWindow(*t);
}

int32_t CheckProgram(const std::string &file, Format format, kit::EnableFormats enable) {
    auto t = TrailerOfFile(file, format);
    if (!t)
        return -1;
    kit::LibarchiveReader reader(file, enable);
    reader.SetWindow(ArchiveWindow(*t));
    kit::Member m;
    try {
        reader.Next(m);
        return 1;
    } catch (const kit::KitError &) {
        return 0;
    }
}

} // namespace brenvik::sfx
