/*
 * Works on the text of one path: nothing here looks at the disk, and an empty result is the one
 * sign of failure. Either scheme first cuts off the extension; the part scheme then rewrites the
 * last run of digits in the stem, while the older scheme replaces the extension. The scheme is the
 * caller's choice, so a caller can try one and fall back to the other.
 */
#include "rar4_volumes.h"

#include <cctype>

namespace rar4 {

namespace {

// Splits at the last '.' of the file name (not of a folder): stem and extension without dot.
bool SplitExtension(const std::string &path, std::string &stem, std::string &ext) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so v2.0/set has no extension and is
    // refused.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    stem = path.substr(0, dot);
    ext = path.substr(dot + 1);
    return true;
}

// The last run of digits in the stem's file name: [begin, end).
bool LastDigits(const std::string &stem, size_t &begin, size_t &end) {
    const size_t slash = stem.rfind('/');
    // Keeps the scan inside the file name, so digits in folder names are not counted up.
    const size_t floor = slash == std::string::npos ? 0 : slash + 1;
    size_t i = stem.size();
    while (i > floor && !std::isdigit(static_cast<unsigned char>(stem[i - 1])))
        i--;
    if (i == floor)
        return false;
    end = i;
    while (i > floor && std::isdigit(static_cast<unsigned char>(stem[i - 1])))
        i--;
    begin = i;
    return true;
}

bool IsUpper(const std::string &ext) {
    return !ext.empty() && std::isupper(static_cast<unsigned char>(ext[0]));
}

} // namespace

std::string NextVolumeName(const std::string &path, bool partScheme) {
    std::string stem, ext;
    if (!SplitExtension(path, stem, ext))
        return {};
    if (partScheme) {
        size_t b = 0, e = 0;
        if (!LastDigits(stem, b, e))
            return {};
        // Counts up as text, which keeps leading zeros and cannot overflow: 09 becomes 10, while
        // 99 turns into 00 and gets a 1 in front, giving 100.
        std::string digits = stem.substr(b, e - b);
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            digits[i - 1]++;
        // A self-extracting first volume is followed by .rar volumes.
        const std::string nextExt = (ext == "rar" || ext == "RAR") ? ext : "rar";
        return stem.substr(0, b) + digits + stem.substr(e) + "." + nextExt;
    }
    // name.rar (or .exe) -> name.r00; .r00 -> .r01 ... .r99 -> .s00
    if (ext.size() == 3 && std::isalpha(static_cast<unsigned char>(ext[0])) &&
        std::isdigit(static_cast<unsigned char>(ext[1])) &&
        std::isdigit(static_cast<unsigned char>(ext[2]))) {
        int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
        char letter = ext[0];
        if (n == 100) {
            n = 0;
            letter++;
        }
        std::string next = {letter, char('0' + n / 10), char('0' + n % 10)};
        return stem + "." + next;
    }
    return stem + "." + (IsUpper(ext) ? "R00" : "r00");
}

std::string FirstVolumeName(const std::string &path, bool partScheme) {
    std::string stem, ext;
    if (!SplitExtension(path, stem, ext))
        return {};
    if (partScheme) {
        size_t b = 0, e = 0;
        if (!LastDigits(stem, b, e))
            return {};
        std::string digits(e - b, '0');
        // LastDigits succeeds only with at least one digit, so back() is valid; 09 becomes 01.
        digits.back() = '1';
        return stem.substr(0, b) + digits + stem.substr(e) + "." + ext;
    }
    return stem + "." + (IsUpper(ext) ? "RAR" : "rar");
}

} // namespace rar4
