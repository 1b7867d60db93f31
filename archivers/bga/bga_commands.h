// The commands of Bga32, each taking the parsed line after its command word.
#pragma once

#include "archiver_kit.h"

#include <string>

namespace brenvik::bga {

// A handler's listing (the "l" command) goes to `listing`; the others leave it empty.
using Handler = int32_t (*)(const kit::CommandLine &cmd, kit::Reporter &rep, std::string &listing);

int32_t AddCommand(const kit::CommandLine &cmd, kit::Reporter &rep, std::string &listing);
int32_t ExtractCommand(const kit::CommandLine &cmd, kit::Reporter &rep, std::string &listing);
int32_t TestCommand(const kit::CommandLine &cmd, kit::Reporter &rep, std::string &listing);
int32_t ListCommand(const kit::CommandLine &cmd, kit::Reporter &rep, std::string &listing);
int32_t SfxCommand(const kit::CommandLine &cmd, kit::Reporter &rep, std::string &listing);

// 1 for a GZA archive, 2 for a BZA archive, 0 for anything else.
int32_t CheckArchive(const char *file);

} // namespace brenvik::bga
