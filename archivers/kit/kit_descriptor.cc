/*
 * Turns a raw command line into one handler call, driven by the library's table. The line is
 * parsed, a table row is picked from it, and the line's switches and paths are checked against
 * that row before its handler runs. The handler gets references to objects living in the
 * dispatching call's frame, so it must not keep them after it returns. Refusals leave as KitError
 * and become result codes at the entry point, while the check entry point answers 0 instead.
 */
#include "kit_descriptor.h"

#include <algorithm>

#include "kit_atomic.h"
#include "kit_pack.h"
#include "kit_progress.h"

namespace kit {

namespace {

bool Listed(const std::vector<std::string> &list, const std::string &s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// The command a line names, by its first word or by the first of its switches that is one.
const Command &Pick(const Descriptor &lib, const std::string &word, const CommandLine &cmd) {
    // A row with an empty word is only set aside, so a row further down whose switch is present
    // still wins. Among switch rows the table's order decides, not the line's: with rows "-x",
    // "-l" the line "-l -x ..." picks "-x".
    const Command *fallback = nullptr;
    for (const Command &c : lib.commands) {
        const std::string w = c.word;
        if (w.empty())
            fallback = &c;
        else if (lib.commandWords ? w == word : cmd.Has(w))
            return c;
    }
    // Libraries with command words get no default, so a misspelt word is an error and never runs
    // another command.
    if (fallback != nullptr && !lib.commandWords)
        return *fallback;
    std::string known;
    for (const Command &c : lib.commands)
        if (*c.word != '\0')
            known += std::string(known.empty() ? "" : ", ") + c.word;
    if (lib.commandWords)
        throw KitError(kBadCommand, "unknown command \"" + word + "\" (known: " + known + ")");
    throw KitError(kBadCommand, "no command in the line (one of " + known + ")");
}

int32_t Dispatch(const Descriptor &lib, const char *cmdline, Reporter &rep) {
    if (cmdline == nullptr)
        throw KitError(kBadCommand, "no command line");
    std::string word;
    std::string rest = cmdline;
    if (lib.commandWords) {
        // The command word comes first, unquoted; the rest has the usual layout.
        const size_t begin = rest.find_first_not_of(" \t");
        if (begin == std::string::npos)
            throw KitError(kBadCommand, "empty command line");
        const size_t end = rest.find_first_of(" \t", begin);
        word = rest.substr(begin, end - begin);
        // "e -a1 /w/a /w/" gives the word "e" and the rest " -a1 /w/a /w/". A lone "e" leaves an
        // empty rest, which ParseCommandLine refuses.
        rest = end == std::string::npos ? std::string() : rest.substr(end);
    }
    const CommandLine cmd = ParseCommandLine(rest.c_str());
    const Command &command = Pick(lib, word, cmd);
    // Tested before the unknown switches below, which would otherwise report these as kBadCommand
    // and lose the reason.
    for (const auto &[sw, why] : command.refused)
        if (cmd.Has(sw))
            throw KitError(kUnsupportedCommand, sw + ": " + why);
    if (command.handler == nullptr)
        throw KitError(kUnsupportedCommand, command.usage);
    for (const std::string &s : cmd.switches)
        if (s != command.word && !Listed(command.switches, s))
            throw KitError(kBadCommand, "unknown switch " + s);
    // The flags alone are not enough: a quoted empty token ("") sets them and leaves the path
    // empty.
    if (!cmd.hasArchive || cmd.archive.empty() || !cmd.hasBaseDir || cmd.baseDir.empty())
        throw KitError(kBadCommand, std::string("expected: ") + command.usage);
    // Named at once: a reader may take a while to open a large archive before it names it.
    if (JobProgress *job = CurrentJob())
        job->SetArchive(BaseName(cmd.archive));
    return command.handler(Call{lib, command, cmd, rep});
}

} // namespace

std::string Call::ArchiveToMake() const {
    return library.ending != nullptr ? WithArchiveEnding(cmd.archive, library.ending) : cmd.archive;
}

int32_t RunCommandLine(const Descriptor &library, const char *cmdline, char *output,
                       uint32_t size) noexcept {
    return RunEntry(
        library.name, output, size, [&](Reporter &rep) { return Dispatch(library, cmdline, rep); },
        !library.forwards);
}

int32_t RunArchiveCheck(const Descriptor &library, const char *file, int32_t mode) noexcept {
    return RunCheck([&]() -> int32_t {
        // Answered here so that a library's own check never sees null.
        if (file == nullptr)
            return 0;
        if (library.check != nullptr)
            return library.check(library, file, mode);
        return ProbeArchive(file, library.formats, true).accepted ? 1 : 0;
    });
}

ExtractRequest ExtractionRequest(const Call &call) {
    ExtractRequest req;
    req.archivePath = call.cmd.archive;
    req.baseDir = call.cmd.baseDir;
    req.patterns = ExtractionPatterns(call.cmd);
    req.enableFormats = call.library.formats;
    return req;
}

int32_t ExtractHandler(const Call &call) {
    ExtractArchive(ExtractionRequest(call), call.rep);
    return 0;
}

} // namespace kit
