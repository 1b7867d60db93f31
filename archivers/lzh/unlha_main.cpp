// Unlha32: the LZH archiver library (entry points Unlha, UnlhaCheckArchive).
#include "unlha_commands.h"

#include <archive.h>

namespace brenvik::lzh {

// Names without a code page or UTF-16 header are code page 932, as Japanese
// Windows wrote them (libarchive fails on such bytes in a UTF-8 locale
// without this); the headers, where present, override it.
void EnableLha(struct archive *a) {
    archive_read_support_format_lha(a);
    archive_read_set_format_option(a, "lha", "hdrcharset", "CP932");
}

namespace {

// Switches the core sends, and what we make of them:
//   -a1 all attributes, -x1 keep folder paths, -r2 folders with their
//   contents, -o2 level-2 headers (the only level written), -l1 -jp1 -m1
//   -c0 -jm2 accepted with no effect (no dialogs, no prompts; the method is
//   always -lh5-, or -lh0- where that does not shrink).
const std::vector<std::string> kExtractSwitches = {"-a1", "-x1", "-l1", "-jp1", "-m1", "-c0"};
const std::vector<std::string> kUpdateSwitches = {"-a1", "-r2",  "-x1", "-l1", "-jp1",
                                                  "-o2", "-jm2", "-m1", "-c0"};

int32_t Dispatch(const char *cmdline, kit::Reporter &rep) {
    // The command word comes first, unquoted; the rest has the layout the
    // kit parses (switches, archive, base folder, selection).
    const std::string text = cmdline ? cmdline : "";
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        throw kit::KitError(kit::kBadCommand, "empty command line");
    const size_t end = text.find_first_of(" \t", begin);
    const std::string command = text.substr(begin, end - begin);
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end);
    kit::CommandLine cmd = kit::ParseCommandLine(rest.c_str());
    if (command == "e" || command == "x") {
        kit::RequireSwitches(cmd, kExtractSwitches);
        if (command == "e" && !cmd.Has("-x1"))
            throw kit::KitError(kit::kUnsupportedCommand,
                                "extraction without folder paths (e without -x1) is not supported");
        return ExtractCommand(cmd, rep);
    }
    if (command == "u" || command == "a") {
        for (const char *level : {"-o", "-o0", "-o1", "-o3"})
            if (cmd.Has(level))
                throw kit::KitError(kit::kUnsupportedCommand,
                                    std::string(level) +
                                        ": only level-2 headers (-o2) are written");
        kit::RequireSwitches(cmd, kUpdateSwitches);
        return UpdateCommand(cmd, rep);
    }
    if (command == "s")
        throw kit::KitError(kit::kUnsupportedCommand,
                            "self-extracting LZH programs are not made on this system");
    throw kit::KitError(kit::kBadCommand, "unknown command \"" + command + "\"");
}

} // namespace
} // namespace brenvik::lzh

BRENVIK_EXPORT int32_t Unlha(int32_t hwnd, const char *cmdline, char *output, uint32_t size) {
    (void)hwnd;
    return kit::RunEntry("Unlha32", output, size,
                         [&](kit::Reporter &rep) { return brenvik::lzh::Dispatch(cmdline, rep); });
}

BRENVIK_EXPORT int32_t UnlhaCheckArchive(const char *file, int32_t mode) {
    (void)mode;
    return kit::RunCheck([&]() -> int32_t {
        if (!kit::MayBeLha(kit::ReadFileHead(file, false)))
            return 0;
        return kit::ProbeArchive(file, brenvik::lzh::EnableLha, false).accepted ? 1 : 0;
    });
}
