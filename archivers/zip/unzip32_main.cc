// Unzip32.so: ZIP extraction, "UnZip -x [-i] <archive> <base>/ <selection>", and the check.
#include <archive.h>

#include "archiver_kit.h"
#include "sfx_library.h"

namespace {

void EnableZip(struct archive *a) {
    archive_read_support_format_zip(a);
}

// -x: extract with folders; -i: member selection ignores case (as on Windows).
int32_t Extract(const kit::Call &call) {
    kit::ExtractRequest req = kit::ExtractionRequest(call);
    req.ignoreCase = call.cmd.Has("-i");
    brenvik::sfx::ReadPayloadIfProgram(req, brenvik::sfx::Format::kZip);
    kit::ExtractArchive(req, call.rep);
    return 0;
}

const kit::Descriptor kUnzip32 = {
    "Unzip32",
    "UnZip",
    "UnZipCheckArchive",
    false,
    {{"-x", {"-i"}, Extract, "UnZip -x [-i] archive folder/ [members]"}},
    EnableZip,
    nullptr,
};

} // namespace

BRENVIK_MAIN_ENTRY(UnZip, kUnzip32)
BRENVIK_CHECK_ENTRY(UnZipCheckArchive, kUnzip32)
