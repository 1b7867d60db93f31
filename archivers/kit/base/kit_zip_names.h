// The names of a ZIP archive's central directory that carry no encoding, gathered before its
// first member is read, so that all of them are judged together (kit_charset.h).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kit_charset.h"

namespace kit {

// Reads up to `n` bytes at `offset` of the archive (fewer at its end).
using ReadAtFn = std::function<std::string(uint64_t offset, size_t n)>;

// The raw names of the central directory's entries without the UTF-8 flag (bit 11) and without
// an Info-ZIP Unicode path field (0x7075) whose CRC matches the raw name, and whether all of
// those with a name beyond ASCII were made on MS-DOS or Windows (the host of "version made
// by": FAT, HPFS, NTFS, VFAT). Empty evidence where `size` bytes hold no central directory.
// The directory is read in pieces of 1 MiB; what is kept is bounded by NameEvidence.
NameEvidence ZipNameEvidence(const ReadAtFn &readAt, uint64_t size);

// The name of an Info-ZIP Unicode path field (0x7075, version 1) in `extra` whose CRC is that of
// `rawName`, when it is valid UTF-8; nullopt otherwise (no field, a stale one, bad text).
std::optional<std::string> ZipUnicodePath(const std::string &extra, const std::string &rawName);

} // namespace kit
