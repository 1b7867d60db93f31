// "x": extraction through the kit's safe extraction, from our record reader.
#include "bga_commands.h"
#include "bga_reader.h"
#include "sfx_library.h"

#include <cerrno>
#include <fcntl.h>

namespace brenvik::bga {

int32_t ExtractCommand(const kit::Call &call) {
    const std::string &archive = call.cmd.archive;
    kit::UniqueFd fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        throw kit::KitError(kit::kArchiveNotFound,
                            "cannot open " + archive + ": " + kit::ErrnoText(errno));
    // One of our self-extracting programs: the archive inside it.
    std::optional<sfx::Trailer> program = sfx::TrailerOfFile(archive, sfx::Format::kGza);
    if (!program)
        program = sfx::TrailerOfFile(archive, sfx::Format::kBza);
    if (program)
        sfx::RequireSoundPayload(archive, *program);
    std::unique_ptr<BgaReader> reader =
        program ? std::make_unique<BgaReader>(fd.get(), archive, program->offset, program->size)
                : std::make_unique<BgaReader>(fd.get(), archive);
    kit::ExtractMembers(*reader, kit::ExtractionRequest(call), call.rep);
    return 0;
}

} // namespace brenvik::bga
