// Member names as the records store them: a folder part ("docs\sub\") and a
// file part, in code page 932 where that is safe, else UTF-8.
#pragma once

#include <string>

namespace brenvik::bga {

struct StoredName {
    std::string folder; // components, each ended by a backslash
    std::string file;   // empty for a folder record
};

// `name` is '/'-separated UTF-8 (a collected item's name). Code page 932 is
// used when every character has a form there that comes back unchanged and
// the bytes cannot be taken for UTF-8 by a reader (plain ASCII is both);
// otherwise the UTF-8 bytes are stored. Throws KitError(kInputNotFound) for a
// name that a record cannot hold: not UTF-8, a backslash, a part longer than
// 65535 bytes.
StoredName EncodeName(const std::string &name, bool folder);

} // namespace brenvik::bga
