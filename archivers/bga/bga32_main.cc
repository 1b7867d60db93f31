// Bga32: the GZA/BZA archiver library (entry points Bga, BgaCheckArchive).
#include "bga_commands.h"

#include <cstring>

namespace brenvik::bga {
namespace {

// Switches the program sends: -a all attributes, -r folders with their
// contents. Extraction always keeps folder paths.
const std::vector<std::string> kSwitches = {"-a", "-r"};

struct Command {
    const char *word;
    Handler handler;
};

const Command kCommands[] = {
    {"a", AddCommand},  {"x", ExtractCommand}, {"t", TestCommand},
    {"l", ListCommand}, {"s", SfxCommand},
};

int32_t Dispatch(const char *cmdline, kit::Reporter &rep, std::string &listing) {
    // The command word comes first; the rest has the layout the kit parses.
    const std::string text = cmdline ? cmdline : "";
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        throw kit::KitError(kit::kBadCommand, "empty command line");
    const size_t end = text.find_first_of(" \t", begin);
    const std::string word = text.substr(begin, end - begin);
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end);
    for (const Command &c : kCommands) {
        if (word != c.word)
            continue;
        kit::CommandLine cmd = kit::ParseCommandLine(rest.c_str());
        kit::RequireSwitches(cmd, kSwitches);
        return c.handler(cmd, rep, listing);
    }
    throw kit::KitError(kit::kBadCommand, "unknown command \"" + word + "\"");
}

} // namespace
} // namespace brenvik::bga

BRENVIK_EXPORT int32_t Bga(int32_t hwnd, const char *cmdline, char *output, uint32_t size) {
    (void)hwnd;
    std::string listing;
    const int32_t r = kit::RunEntry("Bga32", output, size, [&](kit::Reporter &rep) {
        return brenvik::bga::Dispatch(cmdline, rep, listing);
    });
    // A listing replaces the messages in the output buffer.
    if (!listing.empty() && output != nullptr && size > 0) {
        const size_t n = listing.size() < size - 1 ? listing.size() : size - 1;
        std::memcpy(output, listing.data(), n);
        output[n] = '\0';
    }
    return r;
}

BRENVIK_EXPORT int32_t BgaCheckArchive(const char *file, int32_t mode) {
    (void)mode;
    return kit::RunCheck([&] { return brenvik::bga::CheckArchive(file); });
}
