// Unzip32.so: UnZip "-x -i <archive> <base>/ <selection>" and UnZipCheckArchive.
#include <archive.h>

#include "archiver_kit.h"

namespace {

void EnableZip(struct archive *a) {
    archive_read_support_format_zip(a);
}

} // namespace

BRENVIK_EXPORT int32_t UnZip(int32_t, const char *cmdline, char *output, uint32_t size) {
    return kit::RunEntry("Unzip32", output, size, [&](kit::Reporter &rep) -> int32_t {
        kit::CommandLine cmd = kit::ParseCommandLine(cmdline);
        // -x: extract with folders; -i: member selection ignores case (as on Windows).
        kit::RequireSwitches(cmd, {"-x", "-i"});
        if (!cmd.Has("-x") || !cmd.hasArchive || !cmd.hasBaseDir)
            throw kit::KitError(kit::kBadCommand,
                                "expected: UnZip -x [-i] archive folder/ [members]");
        kit::ExtractRequest req;
        req.archivePath = cmd.archive;
        req.baseDir = cmd.baseDir;
        req.patterns = kit::ExtractionPatterns(cmd);
        req.ignoreCase = cmd.Has("-i");
        req.enableFormats = EnableZip;
        kit::ExtractArchive(req, rep);
        return 0;
    });
}

BRENVIK_EXPORT int32_t UnZipCheckArchive(const char *file, int32_t) {
    return kit::RunCheck([&] {
        bool zip = kit::MayBeZip(kit::ReadFileHead(file, true)) &&
                   kit::ProbeArchive(file, EnableZip, true).accepted;
        return zip ? 1 : 0;
    });
}
