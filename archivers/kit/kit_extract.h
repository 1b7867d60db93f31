// Safe extraction into a base folder, from libarchive or any other member reader.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit_entry.h"
#include "kit_probe.h"
#include "kit_reader.h"

struct archive;
struct archive_entry;

namespace kit {

struct ExtractRequest {
    std::string archivePath;
    std::string baseDir;               // must exist
    std::vector<std::string> patterns; // member selection; empty or "*" = all
    EnableFormats enableFormats = nullptr;
    // Name to give the single entry of libarchive's raw format (a lone .gz/.bz2); when unset, raw
    // archives are refused. Raw over no filter is refused, but for the stream of openReader.
    std::function<std::string(struct archive *, struct archive_entry *)> rawName;
    // Free space kept on the target file system; 0 = default (min(64 MiB, 2% of its size)).
    uint64_t reserveBytes = 0;
    bool ignoreCase = false; // selection patterns compared without regard to case
    // Set: only this stretch of the file is the archive (one appended to a program).
    std::optional<FileWindow> window;
    // Opens the reader instead of archive_read_open_filename (for a stream the library
    // decompresses itself: raw data in it is a lone compressed file); returns a libarchive
    // status.
    std::function<int(struct archive *)> openReader;
};

// Extracts what the request selects, reading the archive with libarchive (LibarchiveReader)
// and writing with ExtractMembers. Members refused for safety (kMemberRefused), skipped because
// they exist (kMemberExists), encrypted (kEncrypted) or damaged (kCorruptArchive) are named on
// stderr through `rep` and the rest goes on; the first such code becomes the call's result.
// Fatal problems throw KitError (kArchiveNotFound, kNotAnArchive, kTargetNotFound, kDiskFull,
// kCorruptArchive when the archive cannot be read on). A file being written when extraction
// stops is removed. Existing files are never replaced and nothing is written outside baseDir.
void ExtractArchive(const ExtractRequest &req, Reporter &rep);

// What an extraction placed: regular files written whole under their names, and their bytes
// (members refused, skipped, damaged or left half-way are not among them).
struct ExtractTally {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// The same rules for members from any reader (the reader names the archive in its own
// messages); req.archivePath, req.enableFormats and req.rawName are not used. With `placed`,
// counts there what was written, also when the extraction stops with an exception.
void ExtractMembers(MemberReader &reader, const ExtractRequest &req, Reporter &rep,
                    ExtractTally *placed = nullptr);

// The bytes no name or link target may hold, whatever its format allows: NUL, which ends the
// text at the system's calls (a component "..\0" would be opened as ".."). False, with `why`,
// when the member's name or a link's target holds one. Extraction applies it to every member
// before any other check.
bool CheckMemberBytes(const Member &m, std::string *why);

// The name checks applied to each member, exposed for libraries with their own readers.
// Returns the normalised relative name ("a/b"), "" for the base folder itself, or nullopt-like
// failure through `why` (non-empty when refused): NUL, absolute, drive letter, backslash, "..",
// empty.
std::string CheckMemberName(const std::string &name, std::string *why);

// The check of a symlink's target for the link `linkName` (a name CheckMemberName passed):
// false, with `why`, when it holds a NUL, is absolute, has a backslash or drive letter, or
// climbs with ".." above the base folder or after a named component.
bool CheckLinkTarget(const std::string &linkName, const std::string &target, std::string *why);

} // namespace kit
