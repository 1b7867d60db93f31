// RAR5 decoder details the archive reader needs beyond the shared interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "unpacker.h"

namespace rar {

// RAR 7's variant of the RAR5 coding: the same stream with a larger distance alphabet, for
// dictionaries beyond 4 GiB.
std::unique_ptr<Unpacker> MakeUnpacker70(size_t window);

// The largest window this process will allocate for one stream: what memory allows.
uint64_t MaxUnpackWindow();

} // namespace rar
