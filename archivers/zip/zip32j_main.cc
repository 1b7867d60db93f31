// zip32j.so: the Zip entry point. Parses the command line and hands the job to ZIP32.so.
//   Zip "-r [-0..-9] <archive> <base>/ @<list>"   (also a folder form "<base>/ docs/*")
#include <string>
#include <vector>

#include <archive.h>

#include "archiver_kit.h"
#include "sfx_library.h"
#include "zip32_engine.h"

namespace {

int32_t Pack(const kit::Call &call) {
    int level = 6;
    for (const auto &s : call.cmd.switches)
        if (s.size() == 2 && s[1] >= '0' && s[1] <= '9')
            level = s[1] - '0';
    const std::string archive = call.ArchiveToMake();
    const std::vector<std::string> entries = kit::ExpandSelection(call.cmd.selection);
    if (entries.empty())
        throw kit::KitError(kit::kNothingSelected, "no files named to pack");
    std::vector<const char *> ptrs;
    ptrs.reserve(entries.size());
    for (const auto &e : entries)
        ptrs.push_back(e.c_str());
    Zip32Job job{archive.c_str(), call.cmd.baseDir.c_str(),   ptrs.data(), ptrs.size(),
                 level,           call.cmd.Has("-r") ? 1 : 0, nullptr,     0};
    return Zip32Pack(&job);
}

bool IsZip(const std::string &archive) {
    return kit::ProbeArchive(
               archive, [](struct archive *a) { archive_read_support_format_zip(a); }, true)
        .accepted;
}

// "--sfx <base>.zip /": <base>.run beside the ZIP, which stays.
int32_t MakeProgram(const kit::Call &call) {
    return brenvik::sfx::MakeFromLine(call, brenvik::sfx::Format::kZip, IsZip);
}

const kit::Descriptor kZip32j = {
    "zip32j",
    "Zip",
    nullptr,
    false,
    {{"--sfx", {}, MakeProgram, "Zip --sfx archive.zip /"},
     {"",
      {"-r", "-0", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9"},
      Pack,
      "Zip [-r] [-0..-9] archive folder/ @list"}},
    nullptr, // reads nothing: UnZip does
    ".zip",
    nullptr,
    true, // ZIP32 shows the progress
};

} // namespace

BRENVIK_MAIN_ENTRY(Zip, kZip32j)
