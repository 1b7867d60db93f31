// Stands in for the RAR 2.9 decoder while it is not linked into these tests.
#include "kit_codes.h"
#include "kit_entry.h"
#include "unpacker.h"

namespace rar {

std::unique_ptr<Unpacker> MakeUnpacker29(size_t) {
    throw kit::KitError(kit::kUnsupportedFormat, "RAR 2.9 decoder not linked");
}

} // namespace rar
