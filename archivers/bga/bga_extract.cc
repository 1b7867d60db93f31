// "x": extraction through the kit's safe extraction, from our record reader.
#include "bga_commands.h"
#include "bga_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace brenvik::bga {

int32_t ExtractCommand(const kit::CommandLine &cmd, kit::Reporter &rep, std::string &) {
    if (!cmd.hasArchive || cmd.archive.empty() || !cmd.hasBaseDir)
        throw kit::KitError(kit::kBadCommand, "extraction needs an archive and a base folder");
    const int fd = open(cmd.archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw kit::KitError(kit::kArchiveNotFound,
                            "cannot open " + cmd.archive + ": " + kit::ErrnoText(errno));
    try {
        BgaReader reader(fd, cmd.archive);
        kit::ExtractRequest req;
        req.archivePath = cmd.archive;
        req.baseDir = cmd.baseDir;
        req.patterns = kit::ExtractionPatterns(cmd);
        kit::ExtractMembers(reader, req, rep);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return 0;
}

} // namespace brenvik::bga
