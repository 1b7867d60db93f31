// "e"/"x": extraction through libarchive's LHA reader (header levels 0-3,
// -lh0-/-lh5-/-lh6-/-lh7-, folders, links), with the kit's safe extractor.
#include "unlha_commands.h"

namespace brenvik::lzh {

int32_t ExtractCommand(const kit::CommandLine &cmd, kit::Reporter &rep) {
    if (!cmd.hasArchive || !cmd.hasBaseDir)
        throw kit::KitError(kit::kBadCommand, "extraction needs an archive and a base folder");
    kit::ExtractRequest req;
    req.archivePath = cmd.archive;
    req.baseDir = cmd.baseDir;
    req.patterns = kit::ExtractionPatterns(cmd);
    req.enableFormats = EnableLha;
    kit::ExtractArchive(req, rep);
    return 0;
}

} // namespace brenvik::lzh
