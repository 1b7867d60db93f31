// Failure codes shared by all brenvik archiver libraries (table: archivers/README.md).
// Values are stable: add new ones, never renumber.
#pragma once
#include <cstdint>

namespace kit {

enum Code : int32_t {
    kOk = 0,
    // Command line and inputs
    kBadCommand =
        0x101, // command line not understood (unknown command/switch, bad quoting, missing part)
    kUnsupportedCommand = 0x102, // understood, but this library does not do it (e.g. --sfx)
    kBadListFile =
        0x103, // @list file missing, unreadable, or an entry malformed (absolute, "..", bad quotes)
    kInputNotFound = 0x104,   // a file or folder to pack does not exist or cannot be read
    kNothingSelected = 0x105, // the selection matched nothing (nothing to pack / no member matched)
    // The archive being read
    kArchiveNotFound =
        0x201,               // the archive cannot be opened or read (missing, unreadable, a folder)
    kNotAnArchive = 0x202,   // not an archive of this library's kind
    kCorruptArchive = 0x203, // data error: CRC, truncated, a size that lies, bad header
    kEncrypted = 0x204,      // encrypted archive or member: refused
    kUnsupportedFormat =
        0x205, // a variant or method this library cannot unpack (solid RAR4, deflate64 ...)
    // Extraction results (the rest of the archive is still extracted)
    kMemberRefused =
        0x301, // a member was refused for safety (path leaves the folder, link out, device ...)
    kMemberExists = 0x302, // a member was skipped because the file already exists
    kDiskFull =
        0x303, // stopped: the target file system would drop below its free-space reserve / ENOSPC
    kWriteFailed = 0x304, // cannot write in the target (permission, I/O error)
    kTargetNotFound =
        0x305,          // the base folder (or the archive's folder, when creating) does not exist
    kCancelled = 0x306, // stopped by the user (Cancel): no partial archive, no half-written file
    // Creation
    kArchiveExists =
        0x401, // create (not update) over an existing file: refused, the file is untouched
    kUpdateFailed =
        0x402, // the existing archive cannot be carried over into the update (unreadable member)
    // Anything else
    kInternal = 0x7FF, // unexpected internal error (a bug): nothing is left half-written
};

} // namespace kit
