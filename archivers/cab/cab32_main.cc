// cab32.so: the entry points Cab and CabCheckArchive.
//
//   -x  <archive> <base>/ <members...>         extract (members "*" or wildcards)
//   -a [-r] [-mlNN] <archive> <base>/ <entries> create or update (entries "@list", "dir/*", names)
//   -f <archive> <base>/                        self-extracting cabinet: not made on Linux
#include <archive.h>

#include "archiver_kit.h"
#include "cab_cabinet.h"
#include "cab_reader.h"

#include "sfx_library.h"

namespace brenvik::cab {

namespace {

void EnableCab(struct archive *a) {
    archive_read_support_format_cab(a);
}

// Extraction reads the whole cabinet set of whichever part is dropped.
int32_t Extract(const kit::Call &call) {
    kit::ExtractRequest req = kit::ExtractionRequest(call);
    sfx::ReadPayloadIfProgram(req, sfx::Format::kCab);
    CabinetReader reader(req.archivePath, req.window);
    if (kit::JobProgress *job = kit::CurrentJob())
        job->SetTotal(reader.TotalBytes());
    kit::ExtractMembers(reader, req, call.rep);
    return 0;
}

int32_t Create(const kit::Call &call) {
    // The archive being updated is never packed into itself; it stays locked until the new
    // one is in its place.
    kit::PackJob job = kit::PreparePack(
        call.ArchiveToMake(), call.cmd.baseDir, kit::ExpandSelection(call.cmd.selection),
        kit::ArchiveTarget::Mode::kCreateOrUpdate, call.cmd.Has("-r"), true, call.rep);
    std::vector<std::string> problems;
    std::vector<Member> members = MembersFrom(job.items, problems);
    if (!problems.empty()) {
        for (const auto &p : problems)
            call.rep.Note(kit::kInputNotFound, p);
        throw kit::KitError(kit::kInputNotFound,
                            "nothing written: " + std::to_string(problems.size()) +
                                " item(s) cannot be stored in a cabinet");
    }
    CreateOrUpdate(job.target, members);
    return 0;
}

// "-f <base>.cab <folder>/": <base>.run beside the cabinet (the folder is not needed).
int32_t MakeProgram(const kit::Call &call) {
    return sfx::MakeFromLine(call, sfx::Format::kCab, LooksLikeCabinet);
}

// Any check mode is answered the same way: from the cabinet's headers, never from the name. A
// part of a cabinet set counts on its own.
int32_t Check(const kit::Descriptor &, const std::string &file, int32_t) {
    // Our self-extracting programs holding a cabinet count as cabinets.
    auto look = kit::LookAtFile(file.c_str(), true);
    const int32_t program = sfx::CheckProgram(file, *look, sfx::Format::kCab, EnableCab);
    if (program >= 0)
        return program;
    if (!kit::MayBeCab(*look))
        return 0; // a quick look first: most dropped files are no cabinet at all
    return IsCabinet(file) ? 1 : 0;
}

// The LZX window switches are accepted and have no effect: cabinets are written with MSZIP.
const kit::Descriptor kCab32 = {
    "cab32",
    "Cab",
    "CabCheckArchive",
    false,
    {{"-x", {}, Extract, "Cab -x archive folder/ [members]"},
     {"-a",
      {"-r", "-ml", "-ml15", "-ml16", "-ml17", "-ml18", "-ml19", "-ml20", "-ml21"},
      Create,
      "Cab -a [-r] [-ml15..-ml21] archive folder/ @list"},
     {"-f", {}, MakeProgram, "Cab -f archive.cab folder/"}},
    EnableCab,
    ".cab",
    Check,
};

} // namespace

} // namespace brenvik::cab

BRENVIK_MAIN_ENTRY(Cab, brenvik::cab::kCab32)
BRENVIK_CHECK_ENTRY(CabCheckArchive, brenvik::cab::kCab32)
