// The commands of Bga32 and the archive check.
#pragma once

#include "archiver_kit.h"

#include <string>

namespace brenvik::bga {

int32_t AddCommand(const kit::Call &call);
int32_t ExtractCommand(const kit::Call &call);
int32_t TestCommand(const kit::Call &call);
// "l": the listing goes to the caller's output buffer (Reporter::Output).
int32_t ListCommand(const kit::Call &call);

// 1 for a GZA archive, 2 for a BZA archive, 0 for anything else.
int32_t CheckArchive(const kit::Descriptor &library, const std::string &file, int32_t mode);

} // namespace brenvik::bga
