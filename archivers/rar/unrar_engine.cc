// Unrar.so: RAR 3.x/4.x (non-solid) and RAR5 extraction through libarchive.
#include "unrar_engine.h"

#include <archive.h>

#include <string>
#include <vector>

#include "archiver_kit.h"

namespace {

void EnableRar(struct archive *a) {
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
}

} // namespace

BRENVIK_EXPORT int32_t UnrarEngineExtract(const char *archive, const char *baseDir,
                                          const char *const *patterns, size_t patternCount,
                                          char *output, uint32_t outputSize) {
    return kit::RunEntry("Unrar", output, outputSize, [&](kit::Reporter &rep) -> int32_t {
        if (archive == nullptr || baseDir == nullptr)
            throw kit::KitError(kit::kBadCommand, "no archive or folder");
        kit::ExtractRequest req;
        req.archivePath = archive;
        req.baseDir = baseDir;
        for (size_t i = 0; i < patternCount; ++i)
            req.patterns.emplace_back(patterns[i]);
        req.enableFormats = EnableRar;
        kit::ExtractArchive(req, rep);
        return 0;
    });
}

BRENVIK_EXPORT int32_t UnrarEngineCheck(const char *archive) {
    return kit::RunCheck([&] {
        bool rar = kit::MayBeRar(kit::ReadFileHead(archive, false)) &&
                   kit::ProbeArchive(archive, EnableRar, true).accepted;
        return rar ? 1 : 0;
    });
}
