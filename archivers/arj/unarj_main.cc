// Unarj32j: the ARJ archiver library (entry points Unarj, UnarjCheckArchive).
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

BRENVIK_MAIN_ENTRY(Unarj, arj::kUnarj32j)
BRENVIK_CHECK_ENTRY(UnarjCheckArchive, arj::kUnarj32j)
