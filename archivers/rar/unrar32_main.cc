// unrar32.so: Unrar "-x <archive> <base>/ <selection>" and UnrarCheckArchive. It only parses;
// Unrar.so does the reading.
#include <cstring>
#include <string>
#include <vector>

#include "archiver_kit.h"
#include "unrar_engine.h"

namespace {

int32_t Extract(const kit::Call &call) {
    std::vector<std::string> patterns = kit::ExtractionPatterns(call.cmd);
    std::vector<const char *> ptrs;
    ptrs.reserve(patterns.size() + 1);
    for (const auto &p : patterns)
        ptrs.push_back(p.c_str());
    // The engine's messages, which it has printed, also reach this library's output buffer.
    std::string messages(size_t{64} * 1024, '\0');
    const int32_t code =
        UnrarEngineExtract(call.cmd.archive.c_str(), call.cmd.baseDir.c_str(), ptrs.data(),
                           ptrs.size(), messages.data(), static_cast<uint32_t>(messages.size()));
    messages.resize(std::strlen(messages.c_str()));
    call.rep.Keep(messages);
    return code;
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
