#include "bga_names.h"

#include "kit_charset.h"
#include "kit_entry.h"

#include <iconv.h>

#include <optional>

namespace brenvik::bga {
namespace {

std::optional<std::string> FromUtf8(const std::string &text, const char *charset) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(text.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char *o = out.data();
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    if (r != static_cast<size_t>(-1))
        r = iconv(cd, nullptr, nullptr, &o, &outLeft);
    iconv_close(cd);
    // A non-zero count means characters were replaced by approximations.
    if (r != 0 || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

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
        std::optional<std::string> cp = FromUtf8(name, "CP932");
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
