// The commands of Unarj32j: extraction with paths ("x"), test ("t") and listing ("l").
#pragma once
#include <string>
#include <vector>

#include "archiver_kit.h"

namespace arj {

// A parsed command line: the command word, then the kit's layout
// (switches, archive, base folder, selection).
struct Invocation {
    std::string command;
    kit::CommandLine line;
    std::string *listing = nullptr; // where "l" writes its table
};

int32_t ExtractCommand(const Invocation &inv, kit::Reporter &rep);
int32_t TestCommand(const Invocation &inv, kit::Reporter &rep);
int32_t ListCommand(const Invocation &inv, kit::Reporter &rep);

// Non-zero when `path` holds an ARJ main header with a valid CRC (also behind a stub).
int32_t CheckArchive(const char *path);

} // namespace arj
