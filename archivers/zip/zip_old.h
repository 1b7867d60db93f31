// The members of the archive an update writes over, found through its central directory and
// carried into the new archive as they are: header and compressed data copied byte for byte
// (encrypted members too), only the offsets new, and a name without the UTF-8 flag converted.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "zip_writer.h"

namespace zipw {

struct OldMember {
    std::string name;     // UTF-8, as it will be stored
    uint64_t localAt = 0; // its local header in the old file
    uint64_t headerLen = 0;
    uint64_t dataLen = 0; // compressed data and data descriptor
    bool renamed = false; // the name was converted: the local header is written anew
    CentralEntry entry;
};

struct OldArchive {
    std::vector<OldMember> members;
    std::string comment;
};

// Throws KitError: kNotAnArchive when `fd` holds no ZIP, kUpdateFailed (naming `path`, "archive
// unchanged") when its directory or a member's place in the file is damaged or a name is
// neither UTF-8 nor code page 932.
OldArchive ReadOldArchive(int fd, uint64_t size, const std::string &path);

// Appends `m` to `out`; returns its central entry with the new offset.
CentralEntry CopyOldMember(int fd, const OldMember &m, ZipOut &out, const std::string &path);

} // namespace zipw
