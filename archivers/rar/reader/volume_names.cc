/*
 * Turns one volume's path into its neighbour's or the set's first by editing text alone; the disk
 * is not consulted. A path is cut into folder, stem and extension, then the parts scheme rewrites
 * the digits that end the stem, while the old scheme rewrites the extension. The pieces are joined
 * again with the folder untouched. An empty result means that no name could be formed, so callers
 * have to test for it.
 */
#include "volume_names.h"

#include <cctype>

namespace rar {
namespace {

// dir keeps its final '/'; ext is what follows the file name's last dot (hasExt without one).
struct Split {
    std::string dir, stem, ext;
    bool hasExt = false;
};

Split SplitName(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    Split s;
    s.dir = path.substr(0, nameAt);
    // A last dot before the name belongs to a folder: in /d.1/x it sits at 2 and the name starts
    // at 5, so there is no extension.
    if (dot == std::string::npos || dot < nameAt) {
        s.stem = path.substr(nameAt);
    } else {
        s.stem = path.substr(nameAt, dot - nameAt);
        s.ext = path.substr(dot + 1);
        s.hasExt = true;
    }
    return s;
}

// Only `a` is folded to lower case, so `b` must be given in lower case.
bool IEquals(const std::string &a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return i == a.size() && b[i] == 0;
}

bool Digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool Upper(const std::string &ext) {
    return !ext.empty() && std::isupper(static_cast<unsigned char>(ext[0]));
}

// An old-scheme later volume's extension: r00 .. r99, s00 .. z99.
bool OldVolumeExt(const std::string &ext) {
    if (ext.size() != 3 || !Digit(ext[1]) || !Digit(ext[2]))
        return false;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[0])));
    return letter >= 'r' && letter <= 'z';
}

bool SelfExtractingExt(const std::string &ext) {
    return IEquals(ext, "exe") || IEquals(ext, "sfx");
}

// Where the digits right before the extension start (parts scheme), npos without them.
size_t PartNumberAt(const Split &s) {
    if (!s.hasExt || OldVolumeExt(s.ext))
        return std::string::npos;
    size_t i = s.stem.size();
    while (i > 0 && Digit(s.stem[i - 1]))
        --i;
    return i == s.stem.size() ? std::string::npos : i;
}

} // namespace

std::string NextVolumeName(const std::string &path, VolumeScheme scheme) {
    const Split s = SplitName(path);
    if (scheme == VolumeScheme::kParts) {
        const size_t at = PartNumberAt(s);
        if (at == std::string::npos)
            return {};
        std::string digits = s.stem.substr(at);
        size_t i = digits.size();
        // The carry: trailing nines become zeros, and i stops behind the digit to raise. 099 turns
        // into 000 with i at 1, then 100; 99 runs out at i 0 and gets a 1 in front.
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
        const std::string ext = SelfExtractingExt(s.ext) ? (Upper(s.ext) ? "RAR" : "rar") : s.ext;
        return s.dir + s.stem.substr(0, at) + digits + "." + ext;
    }
    if (s.hasExt && OldVolumeExt(s.ext)) {
        std::string ext = s.ext;
        int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
        if (n == 100) {
            if (ext[0] == 'z' || ext[0] == 'Z')
                return {};
            ++ext[0];
            n = 0;
        }
        ext[1] = static_cast<char>('0' + n / 10);
        ext[2] = static_cast<char>('0' + n % 10);
        return s.dir + s.stem + "." + ext;
    }
    // Without an extension Upper sees an empty string and gives the lower-case form.
    return s.dir + s.stem + (Upper(s.ext) ? ".R00" : ".r00");
}

std::string FirstVolumeName(const std::string &path, VolumeScheme scheme) {
    const Split s = SplitName(path);
    if (scheme == VolumeScheme::kParts) {
        const size_t at = PartNumberAt(s);
        if (at == std::string::npos)
            return {};
        // PartNumberAt found at least one digit, so back() has a character to set: 03 becomes 00,
        // then 01.
        std::string digits(s.stem.size() - at, '0');
        digits.back() = '1';
        return s.dir + s.stem.substr(0, at) + digits + "." + s.ext;
    }
    if (!s.hasExt)
        return {};
    if (OldVolumeExt(s.ext))
        return s.dir + s.stem + (Upper(s.ext) ? ".RAR" : ".rar");
    if (IEquals(s.ext, "rar") || SelfExtractingExt(s.ext))
        return path;
    return {};
}

} // namespace rar
