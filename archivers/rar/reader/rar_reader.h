// Opening a RAR archive of any version: the marker is found (also behind a self-extracting
// stub), then the reader of that generation walks the volumes and hands members to the kit.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "kit_reader.h"

namespace rar {

enum class Generation { kNone, kRar4, kRar5 }; // kRar4: RAR 1.5-4.x blocks

struct Marker {
    Generation generation = Generation::kNone;
    uint64_t offset = 0; // where the marker block starts (after a stub, if any)
};

// Looks for the RAR marker at the start of the file, or behind a stub within its first MiBs.
// kNone when there is none. Never looks at the name.
Marker FindMarker(const std::string &path);

// The same over bytes already read: the file's first `n` bytes (all of it when it is short).
Marker FindMarkerIn(const uint8_t *p, size_t n);

struct OpenedArchive {
    std::unique_ptr<kit::MemberReader> reader; // follows the volumes after this one
    bool isVolume = false;                     // part of a multi-volume set
    bool isFirstVolume = true;                 // false for .part2.rar, .r00 ... of a set
    std::string firstVolumePath;               // for a later volume, the first one's name
};

// Throws kit::KitError: kArchiveNotFound (cannot open), kNotAnArchive, kEncrypted (headers
// encrypted), kCorruptArchive (main header damaged).
OpenedArchive OpenRar4(const std::string &path, uint64_t markerOffset);
OpenedArchive OpenRar5(const std::string &path, uint64_t markerOffset);

} // namespace rar
