// Unarj32j: the ARJ archiver library (entry points Unarj, UnarjCheckArchive).
#include <cstring>

#include "unarj_commands.h"

namespace arj {
namespace {

struct Command {
    const char *word;
    int32_t (*run)(const Invocation &, kit::Reporter &);
    // Switches the command accepts: the program sends "x -a+ -hp+ -!@" (all files, paths
    // kept, no prompts), which is what this library does anyway.
    std::vector<std::string> switches;
};

const Command kCommands[] = {
    {"x", ExtractCommand, {"-a+", "-hp+", "-!@"}},
    {"t", TestCommand, {"-a+", "-hp+", "-!@"}},
    {"l", ListCommand, {"-a+", "-hp+", "-!@"}},
};

// Commands of the ARJ archiver this library knows but does not do.
const char *const kUnsupported[] = {"e", "a", "u", "f", "m", "d"};

int32_t Dispatch(const char *cmdline, std::string *listing, kit::Reporter &rep) {
    const std::string text = cmdline ? cmdline : "";
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        throw kit::KitError(kit::kBadCommand, "empty command line");
    const size_t end = text.find_first_of(" \t", begin);
    Invocation inv;
    inv.command = text.substr(begin, end - begin);
    inv.listing = listing;
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end);
    for (const Command &c : kCommands) {
        if (inv.command != c.word)
            continue;
        inv.line = kit::ParseCommandLine(rest.c_str());
        kit::RequireSwitches(inv.line, c.switches);
        if (!inv.line.hasArchive)
            throw kit::KitError(kit::kBadCommand, "no archive named");
        return c.run(inv, rep);
    }
    for (const char *word : kUnsupported)
        if (inv.command == word)
            throw kit::KitError(kit::kUnsupportedCommand,
                                "\"" + inv.command + "\": this library only reads ARJ archives");
    throw kit::KitError(kit::kBadCommand, "unknown command \"" + inv.command + "\"");
}

} // namespace
} // namespace arj

BRENVIK_EXPORT int32_t Unarj(int32_t hwnd, const char *cmdline, char *output, uint32_t size) {
    (void)hwnd;
    std::string listing;
    const int32_t result = kit::RunEntry("Unarj32j", output, size, [&](kit::Reporter &rep) {
        return arj::Dispatch(cmdline, &listing, rep);
    });
    if (!listing.empty() && output != nullptr && size > 0) {
        // The table first, then any messages the call left.
        const std::string all = listing + output;
        const size_t n = std::min<size_t>(all.size(), size - 1);
        std::memcpy(output, all.data(), n);
        output[n] = '\0';
    }
    return result;
}

BRENVIK_EXPORT int32_t UnarjCheckArchive(const char *file, int32_t mode) {
    (void)mode;
    return kit::RunCheck([&] { return arj::CheckArchive(file); });
}
