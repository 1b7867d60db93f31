// The commands of Unlha32: extraction ("e", "x"), creation and update
// ("u"), and the archive check.
#pragma once

#include "archiver_kit.h"

#include <string>

namespace brenvik::lzh {

void EnableLha(struct archive *a);

int32_t ExtractCommand(const kit::CommandLine &cmd, kit::Reporter &rep);
int32_t UpdateCommand(const kit::CommandLine &cmd, kit::Reporter &rep);

// The archive path with ".lzh" added when its last component has no
// extension (no dot, a dot that begins the name, or a blank after the dot),
// or when it names an existing folder.
std::string WithLzhExtension(const std::string &path);

} // namespace brenvik::lzh
