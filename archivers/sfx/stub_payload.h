// The stub's side of the trailer: the archive appended to the running program, checked, and a
// member reader over it.
#pragma once
#include <memory>
#include <string>

#include "kit_reader.h"
#include "sfx_trailer.h"

namespace brenvik::sfx {

struct Payload {
    std::string path; // the program file, for messages and for the readers
    Trailer trailer;
};

// Finds and checks (CRC-32) the archive appended to the file open at `fd`. Throws KitError:
// kNotAnArchive when there is none, kCorruptArchive when it is damaged or cut short.
Payload OpenPayload(int fd, const std::string &path);

// A reader of the payload's members: the GZA/BZA record reader, or libarchive with the one
// format the trailer names. `fd` stays open while the reader lives.
std::unique_ptr<kit::MemberReader> PayloadReader(int fd, const Payload &p);

} // namespace brenvik::sfx
