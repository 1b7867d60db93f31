// The commands of Bga32 and the archive check.
#pragma once

#include "archiver_kit.h"

#include <string>

namespace brenvik::bga {

int32_t AddCommand(const kit::Call &call);
int32_t ExtractCommand(const kit::Call &call);
int32_t TestCommand(const kit::Call &call);
int32_t ListCommand(const kit::Call &call);

// What "l" lists, for the entry point to put into the output buffer; one per
// thread, as calls on one thread never overlap.
std::string &Listing();

// 1 for a GZA archive, 2 for a BZA archive, 0 for anything else.
int32_t CheckArchive(const kit::Descriptor &library, const std::string &file, int32_t mode);

} // namespace brenvik::bga
