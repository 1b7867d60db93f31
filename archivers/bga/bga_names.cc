#include "bga_names.h"

#include "kit_charset.h"
#include "kit_entry.h"

#include <optional>

namespace brenvik::bga {
namespace {

bool IsAscii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

StoredName EncodeName(const std::string &name, bool folder) {
    if (!kit::IsValidUtf8(name))
        throw kit::KitError(kit::kInputNotFound,
                            name + ": the name is not UTF-8 and cannot be stored");
    if (name.find('\\') != std::string::npos)
        throw kit::KitError(kit::kInputNotFound,
                            name + ": a backslash separates folders in this format; the name "
                                   "cannot be stored");
    std::string bytes = name;
    if (!IsAscii(name)) {
        // The round trip rules out one-way mappings (U+00A5 to 0x5C would
        // turn a yen sign into a folder separator).
        std::optional<std::string> cp = kit::Convert(name, "UTF-8", "CP932");
        if (cp && !kit::IsValidUtf8(*cp) && kit::ToUtf8(*cp, "CP932") == name)
            bytes = *cp;
    }
    // The split after encoding is safe: neither form has a '/' byte inside a
    // character.
    StoredName out;
    const size_t slash = folder ? std::string::npos : bytes.rfind('/');
    if (folder) {
        out.folder = bytes + "/";
    } else if (slash != std::string::npos) {
        out.folder = bytes.substr(0, slash + 1);
        out.file = bytes.substr(slash + 1);
    } else {
        out.file = bytes;
    }
    for (char &c : out.folder)
        if (c == '/')
            c = '\\';
    if (out.folder.size() > 0xFFFF || out.file.size() > 0xFFFF)
        throw kit::KitError(kit::kInputNotFound, name + ": the name is too long for a record");
    return out;
}

} // namespace brenvik::bga
