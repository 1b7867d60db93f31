// The commands of Unarj32j: extraction with paths ("x"), test ("t") and listing ("l"), each
// over our own ARJ reader, and the archive check.
#pragma once
#include <string>

#include "archiver_kit.h"

namespace arj {

int32_t ExtractCommand(const kit::Call &call);
int32_t TestCommand(const kit::Call &call);
// The table goes to the caller's output buffer (Reporter::Output).
int32_t ListCommand(const kit::Call &call);

// 1 when `file` holds an ARJ main header with a valid CRC (also behind a stub), else 0.
int32_t CheckArchive(const kit::Descriptor &, const std::string &file, int32_t mode);

} // namespace arj
