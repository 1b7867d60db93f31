// Stand-ins for the readers and decoders not built into this library yet: members that need
// them are reported as unsupported.
#include "kit_codes.h"
#include "kit_entry.h"
#include "reader/rar_reader.h"
#include "unpack/unpacker.h"

namespace rar {

OpenedArchive OpenRar4(const std::string &path, uint64_t) {
    throw kit::KitError(kit::kUnsupportedFormat, path + ": RAR 1.5-4.x archives are not read yet");
}

std::unique_ptr<Unpacker> MakeUnpacker15(size_t) {
    throw kit::KitError(kit::kUnsupportedFormat, "RAR 1.5 compression is not unpacked yet");
}

std::unique_ptr<Unpacker> MakeUnpacker20(size_t) {
    throw kit::KitError(kit::kUnsupportedFormat, "RAR 2.0 compression is not unpacked yet");
}

std::unique_ptr<Unpacker> MakeUnpacker29(size_t) {
    throw kit::KitError(kit::kUnsupportedFormat, "RAR 2.9 compression is not unpacked yet");
}

} // namespace rar
