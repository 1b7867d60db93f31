// "x": extraction through the kit's safe extraction, from our record reader.
#include "bga_commands.h"
#include "bga_reader.h"

namespace brenvik::bga {

int32_t ExtractCommand(const kit::CommandLine &cmd, kit::Reporter &rep, std::string &) {
    if (!cmd.hasArchive || cmd.archive.empty() || !cmd.hasBaseDir)
        throw kit::KitError(kit::kBadCommand, "extraction needs an archive and a base folder");
    (void)rep;
    // Extraction waits for the kit's extraction from any member reader.
    throw kit::KitError(kit::kUnsupportedCommand, "extraction is not available yet");
}

} // namespace brenvik::bga
