// zip32j.so: the Zip entry point. Parses the command line and hands the job to ZIP32.so.
//   Zip "-r [-0..-9] <archive> <base>/ @<list>"   (also a folder form "<base>/ docs/*")
#include <strings.h>

#include <string>
#include <vector>

#include "archiver_kit.h"
#include "zip32_engine.h"

BRENVIK_EXPORT int32_t Zip(int32_t, const char *cmdline, char *output, uint32_t size) {
    return kit::RunEntry("zip32j", output, size, [&](kit::Reporter &) -> int32_t {
        kit::CommandLine cmd = kit::ParseCommandLine(cmdline);
        if (cmd.Has("--sfx"))
            throw kit::KitError(kit::kUnsupportedCommand,
                                "self-extracting ZIP (--sfx) is not supported on this system");
        kit::RequireSwitches(cmd,
                             {"-r", "-0", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9"});
        if (!cmd.hasArchive || cmd.archive.empty() || !cmd.hasBaseDir)
            throw kit::KitError(kit::kBadCommand,
                                "expected: Zip [-r] [-0..-9] archive folder/ @list");
        int level = 6;
        for (const auto &s : cmd.switches)
            if (s.size() == 2 && s[1] >= '0' && s[1] <= '9')
                level = s[1] - '0';
        std::string archive = kit::WithArchiveEnding(cmd.archive, ".zip");
        std::vector<std::string> entries = kit::ExpandSelection(cmd.selection);
        if (entries.empty())
            throw kit::KitError(kit::kNothingSelected, "no files named to pack");
        std::vector<const char *> ptrs;
        for (const auto &e : entries)
            ptrs.push_back(e.c_str());
        Zip32Job job{archive.c_str(), cmd.baseDir.c_str(),   ptrs.data(), ptrs.size(),
                     level,           cmd.Has("-r") ? 1 : 0, nullptr,     0};
        return Zip32Pack(&job);
    });
}
