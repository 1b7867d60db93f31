/*
 * Works out sibling volume names purely from the text of one path, without touching the disk. Both
 * public functions split the path, then pick a scheme: a counter in the digits ending the stem, or
 * a counter in the extension. An extension such as ".r00" settles the choice by itself; otherwise
 * the caller's flag decides, and the name must also fit.
 */
#include "volume_names.h"

#include <cctype>

namespace rar {
namespace {

// Joining the three parts in order gives back the original path.
struct Split {
    std::string dir, stem, ext; // ext includes its dot ("" when none)
};

Split SplitName(const std::string &path) {
    size_t slash = path.rfind('/');
    size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    Split s;
    s.dir = path.substr(0, nameAt);
    // A dot before the name belongs to a directory: "/d.1/X" has no extension.
    if (dot == std::string::npos || dot < nameAt) {
        s.stem = path.substr(nameAt);
    } else {
        s.stem = path.substr(nameAt, dot - nameAt);
        s.ext = path.substr(dot);
    }
    return s;
}

// Only `a` is lowercased, so `b` must be given in lower case.
bool IEquals(const std::string &a, const char *b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return i == a.size() && b[i] == 0;
}

// Where the trailing digit group of `stem` starts ("x.part12" -> 6), npos without one.
size_t DigitsAt(const std::string &stem) {
    size_t i = stem.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(stem[i - 1])))
        --i;
    return i == stem.size() ? std::string::npos : i;
}

bool OldStyleExt(const std::string &ext) {
    // ".r00" .. ".r99", then ".s00" ...: a letter and two digits.
    return ext.size() == 4 && std::isalpha(static_cast<unsigned char>(ext[1])) &&
           std::isdigit(static_cast<unsigned char>(ext[2])) &&
           std::isdigit(static_cast<unsigned char>(ext[3])) && !IEquals(ext, ".rar");
}

// A self-extracting first volume ("x.part1.exe") is followed by "x.part2.rar".
bool RarOrSfxExt(const std::string &ext) {
    return IEquals(ext, ".rar") || IEquals(ext, ".exe") || IEquals(ext, ".sfx");
}

// True guarantees that the stem ends in a digit, so callers use DigitsAt without checking for
// npos.
bool UsesNewNaming(const Split &s, bool newNaming) {
    if (OldStyleExt(s.ext))
        return false;
    return newNaming && RarOrSfxExt(s.ext) && DigitsAt(s.stem) != std::string::npos;
}

} // namespace

std::string NextVolumeName(const std::string &path, bool newNaming) {
    Split s = SplitName(path);
    if (UsesNewNaming(s, newNaming)) {
        size_t at = DigitsAt(s.stem);
        std::string digits = s.stem.substr(at);
        int i = int(digits.size()) - 1;
        // Adds one in decimal from the right: "099" turns both nines to 0, then 0 to 1, giving
        // "100". If every digit was 9, `i` ends at -1 and a leading 1 widens the number.
        for (; i >= 0; --i) {
            if (digits[i] != '9') {
                ++digits[i];
                break;
            }
            digits[i] = '0';
        }
        if (i < 0)
            digits.insert(digits.begin(), '1');
        std::string ext = IEquals(s.ext, ".rar") ? s.ext : ".rar";
        return s.dir + s.stem.substr(0, at) + digits + ext;
    }
    if (OldStyleExt(s.ext)) {
        std::string ext = s.ext;
        int n = (ext[2] - '0') * 10 + (ext[3] - '0') + 1;
        // After 99 the letter advances and the count restarts: ".r99" gives 100, hence ".s00".
        if (n == 100) {
            ++ext[1];
            n = 0;
        }
        ext[2] = char('0' + n / 10);
        ext[3] = char('0' + n % 10);
        return s.dir + s.stem + ext;
    }
    // ".rar" (or anything else): the first old-style successor keeps the letter's case.
    bool upper = s.ext.size() > 1 && std::isupper(static_cast<unsigned char>(s.ext[1]));
    return s.dir + s.stem + (upper ? ".R00" : ".r00");
}

std::string FirstVolumeName(const std::string &path, bool newNaming) {
    Split s = SplitName(path);
    if (UsesNewNaming(s, newNaming)) {
        size_t at = DigitsAt(s.stem);
        // Keeps the digit count, so "03" becomes "01".
        std::string digits(s.stem.size() - at, '0');
        digits.back() = '1';
        return s.dir + s.stem.substr(0, at) + digits + s.ext;
    }
    if (OldStyleExt(s.ext)) {
        bool upper = std::isupper(static_cast<unsigned char>(s.ext[1]));
        return s.dir + s.stem + (upper ? ".RAR" : ".rar");
    }
    // With neither scheme recognised, the path is taken as the first volume itself.
    return path;
}

} // namespace rar
