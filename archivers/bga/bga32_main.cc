// Bga32: the GZA/BZA archiver library (entry points Bga, BgaCheckArchive).
#include "bga_commands.h"
#include "bga_reader.h"
#include "kit_io.h"
#include "sfx_build.h"

#include <fcntl.h>

namespace brenvik::bga {
namespace {

// Switches the program sends: -a all attributes, -r folders with their
// contents. Extraction always keeps folder paths.
const std::vector<std::string> kSwitches = {"-a", "-r"};

constexpr const char *kAddUsage = "Bga a -a -r archive.gza|archive.bza folder/ @list";
constexpr const char *kExtractUsage = "Bga x -a -r archive folder/ [members]";
constexpr const char *kTestUsage = "Bga t archive folder/ [members]";
constexpr const char *kListUsage = "Bga l archive folder/ [members]";

// "s <base>.gza <folder>/" or ".bza": <base>.run beside the archive (the folder is not needed).
int32_t MakeProgram(const kit::Call &call) {
    const std::string &archive = call.cmd.archive;
    const kit::UniqueFd fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        throw kit::KitError(kit::kArchiveNotFound, "cannot open " + archive);
    const int method = CheckFirstRecord(fd.get());
    if (method == 0)
        throw kit::KitError(kit::kNotAnArchive, "not a GZA or BZA archive: " + archive);
    sfx::MakeSelfExtracting(archive, method == 1 ? sfx::Format::kGza : sfx::Format::kBza, call.rep);
    return 0;
}

} // namespace

// No ending of its own: the method follows the one the archive is given.
const kit::Descriptor kBga32 = {
    "Bga32",
    "Bga",
    "BgaCheckArchive",
    true,
    {{"a", kSwitches, AddCommand, kAddUsage},
     {"x", kSwitches, ExtractCommand, kExtractUsage},
     {"t", kSwitches, TestCommand, kTestUsage},
     {"l", kSwitches, ListCommand, kListUsage},
     {"s", kSwitches, MakeProgram, "Bga s archive.gza|archive.bza folder/"}},
    nullptr,
    nullptr,
    CheckArchive,
};

} // namespace brenvik::bga

BRENVIK_MAIN_ENTRY(Bga, brenvik::bga::kBga32)
BRENVIK_CHECK_ENTRY(BgaCheckArchive, brenvik::bga::kBga32)
