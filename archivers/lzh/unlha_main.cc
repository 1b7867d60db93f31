// Unlha32: the LZH archiver library (entry points Unlha, UnlhaCheckArchive).
#include <archive.h>

#include "lzh_reader.h"
#include "sfx_library.h"
#include "unlha_commands.h"

namespace brenvik::lzh {

// Names without a code page or UTF-16 header are code page 932, as Japanese
// Windows wrote them (libarchive fails on such bytes in a UTF-8 locale
// without this); the headers, where present, override it, and the kit's
// reader replaces it with the encoding it judges from all the archive's
// unmarked names where it can walk the headers.
void EnableLha(struct archive *a) {
    archive_read_support_format_lha(a);
    archive_read_set_format_option(a, "lha", "hdrcharset", "CP932");
}

namespace {

// "e"/"x": extraction with the kit's safe extractor, through libarchive's LHA reader (header
// levels 0-3, -lh0-/-lh5-/-lh6-/-lh7-, folders, links), or through ours for the archives it
// does not take (older methods, level-2 headers without their CRC, links without a target).
int32_t Extract(const kit::Call &call) {
    if (call.command.word == std::string("e") && !call.cmd.Has("-x1"))
        throw kit::KitError(kit::kUnsupportedCommand,
                            "extraction without folder paths (e without -x1) is not supported");
    kit::ExtractRequest req = kit::ExtractionRequest(call);
    sfx::ReadPayloadIfProgram(req, sfx::Format::kLzh);
    if (NeedsOwnReader(req.archivePath, req.window)) {
        LzhReader reader(req.archivePath, req.window);
        kit::ExtractMembers(reader, req, call.rep);
    } else {
        kit::ExtractArchive(req, call.rep);
    }
    return 0;
}

bool IsLzh(const std::string &archive) {
    return kit::ProbeArchive(archive, EnableLha, true).accepted;
}

// "s -gw3 <base>.lzh <folder>/": <base>.run beside the archive (the folder is not needed).
int32_t MakeProgram(const kit::Call &call) {
    return sfx::MakeFromLine(call, sfx::Format::kLzh, IsLzh);
}

// Our self-extracting programs holding LZH are LZH archives too.
int32_t Check(const kit::Descriptor &, const std::string &file, int32_t) {
    auto look = kit::LookAtFile(file.c_str(), true);
    const int32_t program = sfx::CheckProgram(file, *look, sfx::Format::kLzh, EnableLha);
    if (program >= 0)
        return program;
    if (!kit::MayBeLha(*look))
        return 0; // a quick look first: most dropped files are no LZH at all
    return IsLzh(file) || OwnReaderTakes(file) ? 1 : 0;
}

// Switches the core sends, and what we make of them:
//   -a1 all attributes, -x1 keep folder paths, -r2 folders with their
//   contents, -o2 level-2 headers (the only level written), -l1 -jp1 -m1
//   -c0 -jm2 accepted with no effect (no dialogs, no prompts; the method is
//   always -lh5-, or -lh0- where that does not shrink).
const std::vector<std::string> kExtractSwitches = {"-a1", "-x1", "-l1", "-jp1", "-m1", "-c0"};
const std::vector<std::string> kUpdateSwitches = {"-a1", "-r2",  "-x1", "-l1", "-jp1",
                                                  "-o2", "-jm2", "-m1", "-c0"};
const std::vector<std::pair<std::string, std::string>> kOtherLevels = {
    {"-o", "only level-2 headers (-o2) are written"},
    {"-o0", "only level-2 headers (-o2) are written"},
    {"-o1", "only level-2 headers (-o2) are written"},
    {"-o3", "only level-2 headers (-o2) are written"}};

constexpr const char *kExtractUsage = "Unlha e -a1 -x1 archive folder/ [members]";
constexpr const char *kUpdateUsage = "Unlha u -a1 -r2 -x1 -o2 archive folder/ @list";

} // namespace

const kit::Descriptor kUnlha32 = {
    "Unlha32",
    "Unlha",
    "UnlhaCheckArchive",
    true,
    {{"e", kExtractSwitches, Extract, kExtractUsage},
     {"x", kExtractSwitches, Extract, kExtractUsage},
     {"u", kUpdateSwitches, UpdateCommand, kUpdateUsage, kOtherLevels},
     {"a", kUpdateSwitches, UpdateCommand, kUpdateUsage, kOtherLevels},
     {"s", {"-gw3"}, MakeProgram, "Unlha s [-gw3] archive.lzh folder/"}},
    EnableLha,
    ".lzh",
    Check,
};

} // namespace brenvik::lzh

BRENVIK_MAIN_ENTRY(Unlha, brenvik::lzh::kUnlha32)
BRENVIK_CHECK_ENTRY(UnlhaCheckArchive, brenvik::lzh::kUnlha32)
