// Unzip32.so: ZIP extraction, "UnZip -x [-i] <archive> <base>/ <selection>", and the check.
#include <archive.h>
#include <strings.h>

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

// A quick look at the file's head and end first (most dropped files are no ZIP at all); and a
// ZIP that is a document (.docx, .odt, .epub) is not an archive to unpack, unless its name says
// ZIP: dropped, it is packed like any other file.
int32_t Check(const kit::Descriptor &lib, const std::string &file, int32_t) {
    if (!kit::MayBeZip(*kit::LookAtFile(file.c_str(), true)))
        return 0;
    if (!kit::ProbeArchive(file, lib.formats, true).accepted)
        return 0;
    bool namedZip = file.size() >= 4 && strcasecmp(file.c_str() + file.size() - 4, ".zip") == 0;
    return namedZip || !kit::IsZipDocument(file) ? 1 : 0;
}

const kit::Descriptor kUnzip32 = {
    "Unzip32",
    "UnZip",
    "UnZipCheckArchive",
    false,
    {{"-x", {"-i"}, Extract, "UnZip -x [-i] archive folder/ [members]"}},
    EnableZip,
    nullptr,
    Check,
};

} // namespace

BRENVIK_MAIN_ENTRY(UnZip, kUnzip32)
BRENVIK_CHECK_ENTRY(UnZipCheckArchive, kUnzip32)
