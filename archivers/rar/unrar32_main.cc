// unrar32.so: Unrar "-x <archive> <base>/ <selection>" and UnrarCheckArchive. It only parses;
// Unrar.so does the reading.
#include <string>
#include <vector>

#include "archiver_kit.h"
#include "unrar_engine.h"

namespace {

int32_t Extract(const kit::Call &call) {
    std::vector<std::string> patterns = kit::ExtractionPatterns(call.cmd);
    std::vector<const char *> ptrs;
    for (const auto &p : patterns)
        ptrs.push_back(p.c_str());
    return UnrarEngineExtract(call.cmd.archive.c_str(), call.cmd.baseDir.c_str(), ptrs.data(),
                              ptrs.size(), nullptr, 0);
}

int32_t Check(const kit::Descriptor &, const std::string &file, int32_t) {
    return UnrarEngineCheck(file.c_str());
}

const kit::Descriptor kUnrar32 = {
    "unrar32",
    "Unrar",
    "UnrarCheckArchive",
    false,
    {{"-x", {}, Extract, "Unrar -x archive folder/ [members]"}},
    nullptr, // the engine registers the RAR formats
    nullptr,
    Check,
    true, // Unrar.so shows the progress
};

} // namespace

BRENVIK_MAIN_ENTRY(Unrar, kUnrar32)
BRENVIK_CHECK_ENTRY(UnrarCheckArchive, kUnrar32)
