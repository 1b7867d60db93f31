// The commands of cab32 on the common kit.
#pragma once

#include <cstdint>
#include <string>

#include "archiver_kit.h"

namespace brenvik::cab {

// Runs one parsed command line; returns a code of the shared table (0: the Reporter's result).
// Throws kit::KitError for fatal problems.
int32_t RunCommand(const kit::CommandLine &cmd, kit::Reporter &rep);

// The archive path for creation: ".cab" added when the last component has no extension (a dot
// that begins the name, or one followed by a blank later on, starts none).
std::string CabinetPath(const std::string &base);

// Whether a switch names an LZX window (-ml, or -ml15 to -ml21).
bool IsWindowSwitch(const std::string &sw);

} // namespace brenvik::cab
