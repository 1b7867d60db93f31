// Member names between the disk, libarchive and the cabinet.
#include <algorithm>

#include "cab_cabinet.h"

namespace brenvik::cab {

std::optional<std::string> DecodeMemberName(const std::string &raw) {
    // Decoded first, so that a code page 932 trail byte 0x5C is no separator.
    auto name = kit::DecodeMemberName(raw);
    if (name)
        std::replace(name->begin(), name->end(), '\\', '/');
    return name;
}

std::string ToCabName(const std::string &relative) {
    std::string name = relative;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

} // namespace brenvik::cab
