// Unarj32j: the ARJ archiver library (entry points Unarj, UnarjCheckArchive).
#include <algorithm>
#include <cstring>

#include "unarj_commands.h"

namespace arj {
namespace {

// The program sends "x -a+ -hp+ -!@" (all files, paths kept, no prompts): what this library
// does anyway, so the switches are accepted with no effect.
const std::vector<std::string> kSwitches = {"-a+", "-hp+", "-!@"};
constexpr const char *kReadOnly = "this library only reads ARJ archives";

const kit::Descriptor kUnarj32j = {
    "Unarj32j",
    "Unarj",
    "UnarjCheckArchive",
    true,
    {{"x", kSwitches, ExtractCommand, "Unarj x -a+ -hp+ -!@ archive folder/ [members]"},
     {"t", kSwitches, TestCommand, "Unarj t archive folder/ [members]"},
     {"l", kSwitches, ListCommand, "Unarj l archive folder/"},
     {"e", {}, nullptr, "extraction without folder paths (e) is not supported"},
     {"a", {}, nullptr, kReadOnly},
     {"u", {}, nullptr, kReadOnly},
     {"f", {}, nullptr, kReadOnly},
     {"m", {}, nullptr, kReadOnly},
     {"d", {}, nullptr, kReadOnly}},
    nullptr, // our own reader, no libarchive format
    nullptr, // makes no archives
    CheckArchive,
};

} // namespace
} // namespace arj

// As the kit's entry, plus the listing of "l" put first in `output`.
BRENVIK_EXPORT int32_t Unarj(int32_t, const char *cmdline, char *output, uint32_t size) {
    std::string listing;
    arj::ListInto(&listing);
    const int32_t result = kit::RunCommandLine(arj::kUnarj32j, cmdline, output, size);
    arj::ListInto(nullptr);
    if (!listing.empty() && output != nullptr && size > 0) {
        const std::string all = listing + output; // then any messages the call left
        const size_t n = std::min<size_t>(all.size(), size - 1);
        std::memcpy(output, all.data(), n);
        output[n] = '\0';
    }
    return result;
}

BRENVIK_CHECK_ENTRY(UnarjCheckArchive, arj::kUnarj32j)
