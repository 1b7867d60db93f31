// unrar32.so: Unrar "-x <archive> <base>/ <selection>" and UnrarCheckArchive, over Unrar.so.
#include <string>
#include <vector>

#include "archiver_kit.h"
#include "unrar_engine.h"

BRENVIK_EXPORT int32_t Unrar(int32_t, const char *cmdline, char *output, uint32_t size) {
    return kit::RunEntry("unrar32", output, size, [&](kit::Reporter &) -> int32_t {
        kit::CommandLine cmd = kit::ParseCommandLine(cmdline);
        kit::RequireSwitches(cmd, {"-x"});
        if (!cmd.Has("-x") || !cmd.hasArchive || !cmd.hasBaseDir)
            throw kit::KitError(kit::kBadCommand, "expected: Unrar -x archive folder/ [members]");
        std::vector<std::string> patterns = kit::ExtractionPatterns(cmd);
        std::vector<const char *> ptrs;
        for (const auto &p : patterns)
            ptrs.push_back(p.c_str());
        return UnrarEngineExtract(cmd.archive.c_str(), cmd.baseDir.c_str(), ptrs.data(),
                                  ptrs.size(), output, size);
    });
}

BRENVIK_EXPORT int32_t UnrarCheckArchive(const char *file, int32_t) {
    return kit::RunCheck([&] { return UnrarEngineCheck(file); });
}
