// Where each member of an existing LZH archive lies (header and data), read
// from the headers themselves, so that an update can copy kept members
// byte for byte, whatever their header level or method.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::lzh {

struct MemberSpan {
    uint64_t offset = 0;
    uint64_t size = 0; // header, extended headers and data
};

// Walks the headers of levels 0 to 3 from offset 0 to the end mark (or the
// end of the file). Returns false, with *why set, when a header is damaged
// or a member runs past the end of the file.
bool ScanMembers(int fd, std::vector<MemberSpan> *members, std::string *why);

} // namespace brenvik::lzh
