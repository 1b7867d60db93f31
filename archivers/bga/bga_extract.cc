// "x": extraction through the kit's safe extraction, from our record reader.
#include "bga_commands.h"
#include "bga_parallel_reader.h"
#include "bga_reader.h"
#include "kit_workers.h"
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
    const kit::ExtractRequest request = kit::ExtractionRequest(call);
    // Everything extracted: members decoded ahead on every core. A selection: one by one, so
    // that the members left out are skipped rather than decoded.
    const bool all =
        request.patterns.empty() || (request.patterns.size() == 1 && request.patterns[0] == "*");
    std::unique_ptr<kit::MemberReader> reader;
    if (all) {
        const uint64_t base = program ? program->offset : 0;
        const uint64_t size = program ? program->size : Source(fd.get()).size();
        reader =
            std::make_unique<ParallelBgaReader>(fd.get(), archive, base, size, kit::WorkerCount());
    } else if (program) {
        reader = std::make_unique<BgaReader>(fd.get(), archive, program->offset, program->size);
    } else {
        reader = std::make_unique<BgaReader>(fd.get(), archive);
    }
    kit::ExtractMembers(*reader, request, call.rep);
    return 0;
}

} // namespace brenvik::bga
