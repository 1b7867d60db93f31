#include "unarj_commands.h"

#include "arj_reader.h"

namespace arj {
namespace {

// "t" and "l" take no base folder: what the kit read as one is the first pattern.
std::vector<std::string> PatternsWithoutFolder(const kit::CommandLine &line) {
    std::vector<std::string> tokens;
    if (line.hasBaseDir) {
        std::string first = line.baseDir;
        first.pop_back(); // the '/' the kit adds
        tokens.push_back(first);
    }
    for (const std::string &s : line.selection)
        tokens.push_back(s);
    return kit::ExpandSelection(tokens);
}

} // namespace

int32_t ExtractCommand(const Invocation &inv, kit::Reporter &rep) {
    if (!inv.line.hasBaseDir)
        throw kit::KitError(kit::kBadCommand, "no base folder named");
    Reader reader(inv.line.archive);
    kit::ExtractRequest req;
    req.archivePath = inv.line.archive;
    req.baseDir = inv.line.baseDir;
    req.patterns = kit::ExtractionPatterns(inv.line);
    kit::ExtractMembers(reader, req, rep);
    return 0;
}

int32_t TestCommand(const Invocation &inv, kit::Reporter &rep) {
    Reader reader(inv.line.archive);
    kit::ExtractRequest req;
    req.archivePath = inv.line.archive;
    req.patterns = PatternsWithoutFolder(inv.line);
    kit::TestMembers(reader, req, rep);
    return 0;
}

int32_t ListCommand(const Invocation &inv, kit::Reporter &) {
    Reader reader(inv.line.archive);
    if (inv.listing)
        *inv.listing = kit::ListMembers(reader);
    return 0;
}

int32_t CheckArchive(const char *path) {
    if (path == nullptr)
        return 0;
    VolumeFile file(path);
    return FindMainHeader(file) ? 1 : 0;
}

} // namespace arj
