// What an archiver library needs for our self-extracting programs: making one from the archive
// a line names, and reading the archive inside one it is given.
#pragma once
#include <cstdint>

#include "kit_descriptor.h"
#include "kit_head.h"
#include "sfx_trailer.h"

namespace brenvik::sfx {

// The handler body of a self-extracting command: the line's archive, checked with `isArchive`,
// becomes <base>.run beside it. Returns 0 (the Reporter's result); throws KitError.
int32_t MakeFromLine(const kit::Call &call, Format format,
                     bool (*isArchive)(const std::string &archive));

// Throws KitError(kCorruptArchive) unless the payload of the program at `path` has its CRC-32.
void RequireSoundPayload(const std::string &path, const Trailer &t);

// When `req.archivePath` is one of our programs holding `format`, the request reads only the
// archive inside it, once its CRC-32 is checked (kCorruptArchive, nothing written).
void ReadPayloadIfProgram(kit::ExtractRequest &req, Format format);

// 1 when `file` is one of our programs holding an archive of `format` that `enable` opens and
// whose first header reads, -1 when it holds none, 0 when it holds `format` but does not read.
// `look` is the check's look at `file` (kit::LookAtFile with its tail).
int32_t CheckProgram(const std::string &file, const kit::FileHead &look, Format format,
                     kit::EnableFormats enable);

// The trailer at the end of a look taken with its tail, when it is ours and holds `format`.
std::optional<Trailer> TrailerOfLook(const kit::FileHead &f, Format format);

} // namespace brenvik::sfx
