/*
 * Picks a folder name from an archive's path and creates that folder anew. ArchiveStem only edits
 * the string. MakeFreshFolder lets mkdirat test and claim a name in one step, so two extractions
 * running at once cannot end up in the same folder.
 */
#include "kit_placement.h"

#include <sys/stat.h>

#include <cerrno>
#include <strings.h>

#include "kit_atomic.h"
#include "kit_entry.h"

namespace kit {

namespace {

// Longest first, so that ".tar.gz" goes whole rather than as ".gz".
const char *const kEndings[] = {
    ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tar.lz", ".tar.lzma", ".tar.Z", ".tgz", ".tbz2",
    ".tbz",    ".tb2",     ".txz",    ".tar",     ".zip",    ".lzh",      ".lha",   ".cab", ".rar",
    ".arj",    ".gza",     ".bza",    ".7z",      ".gz",     ".bz2",      ".xz",    ".exe",
};

bool EndsWithNoCase(const std::string &s, const char *end) {
    size_t n = std::char_traits<char>::length(end);
    // The length test comes first, as the subtraction would wrap for a name shorter than the
    // ending.
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, end) == 0;
}

} // namespace

std::string ArchiveStem(const std::string &archivePath) {
    std::string name = BaseName(StripTrailingSlashes(archivePath));
    if (name.empty() || name == "." || name == "/")
        return "archive";
    for (const char *end : kEndings) {
        // Only the first match is cut: "a.zip.gz" becomes "a.zip".
        if (EndsWithNoCase(name, end)) {
            std::string stem = name.substr(0, name.size() - std::char_traits<char>::length(end));
            return stem.empty() ? name : stem;
        }
    }
    return name;
}

std::string MakeFreshFolder(int dirfd, const std::string &whole) {
    // Room for " (9999)" within NAME_MAX, cut between UTF-8 characters.
    std::string stem = whole;
    if (stem.size() > 240) {
        size_t cut = 240;
        // stem[cut] is the first byte dropped; if a character spans bytes 239 to 241, the cut
        // moves back to 239.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    for (int n = 1; n < 10000; ++n) {
        std::string name = n == 1 ? stem : stem + " (" + std::to_string(n) + ")";
        if (mkdirat(dirfd, name.c_str(), 0777) == 0)
            return name;
        if (errno != EEXIST) {
            // Saved first, since building the message may change errno.
            int err = errno;
            throw KitError(WriteErrorCode(err),
                           "cannot make the folder " + name + ": " + ErrnoText(err));
        }
    }
    throw KitError(kWriteFailed, "no free folder name for " + stem);
}

} // namespace kit
