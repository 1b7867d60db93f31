/*
 * Opens a Reader on the named archive for each command and hands it to the kit's shared
 * extraction, test or listing routine; the commands return nothing but 0, so trouble can surface
 * only through the Reporter or an exception.
 */
#include "unarj_commands.h"

#include "arj_reader.h"
#include "kit_head.h"

namespace arj {

int32_t ExtractCommand(const kit::Call &call) {
    Reader reader(call.cmd.archive);
    kit::ExtractMembers(reader, kit::ExtractionRequest(call), call.rep);
    return 0;
}

int32_t TestCommand(const kit::Call &call) {
    Reader reader(call.cmd.archive);
    kit::TestMembers(reader, kit::ExtractionRequest(call), call.rep);
    return 0;
}

int32_t ListCommand(const kit::Call &call) {
    Reader reader(call.cmd.archive);
    call.rep.Output(kit::ListMembers(reader));
    return 0;
}

int32_t CheckArchive(const kit::Descriptor &, const std::string &file, int32_t) {
    // A file small enough for the look every check shares is searched there.
    auto look = kit::LookAtFile(file.c_str(), true);
    if (!look->regular)
        return 0;
    if (const std::string *whole = kit::WholeFile(*look))
        return FindMainHeaderIn(reinterpret_cast<const uint8_t *>(whole->data()), whole->size())
                   ? 1
                   : 0;
    // Reached when WholeFile gave null: the same header search then runs over the file itself.
    VolumeFile volume(file);
    return FindMainHeader(volume) ? 1 : 0;
}

} // namespace arj
