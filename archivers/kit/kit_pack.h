// Collecting the files to pack from the selection, and writing them through a libarchive writer.
#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit_entry.h"
#include "kit_target.h"

struct archive;

namespace kit {

struct PackItem {
    std::string name; // member name, relative, '/'-separated, no trailing '/' (even for folders)
    std::string path; // path on disk
    struct stat st;   // lstat of path: symlinks are stored as links, never followed
};

// The archive path with the format's ending (".zip") appended unless it already ends in it,
// in any case. The program names the archive "<base><ending>" in later steps whatever dots the
// base holds ("report.v2", "archive.tar", the folder "my.docs"), so a dot is no extension here.
std::string WithArchiveEnding(const std::string &path, const std::string &ending);

// Resolves selection entries (already expanded from @list files) relative to baseDir:
//   "name"   the file, link or folder (a folder with everything below it when recursive)
//   "dir/*"  the folder dir and everything below it, hidden files included ("/*" or "*": all
//            of baseDir)
// Entries are in order, each name once; folders come before their contents. Throws KitError:
// kBadListFile for an absolute entry or one with "..", kInputNotFound for a missing one,
// kNothingSelected when the result is empty. Items whose (dev, inode) is in `exclude`
// (the archive being written) are left out.
std::vector<PackItem> CollectPackItems(const std::string &baseDir,
                                       const std::vector<std::string> &entries, bool recursive,
                                       const std::vector<struct stat> &exclude = {});

// Refuses items whose names are not valid UTF-8 (the formats here store UTF-8 names, and a
// name in another encoding would come back under another name, or not at all): each is named
// through `rep`, then KitError(kInputNotFound) is thrown; nothing has been written yet.
void RequireUtf8Names(const std::vector<PackItem> &items, Reporter &rep);

// Writes each item as an entry (folders with a trailing '/', symlinks as links, regular files
// streamed in 1 MiB blocks). Throws KitError: kInputNotFound when a file cannot be read,
// kDiskFull / kWriteFailed when the writer fails.
void WritePackItems(struct archive *writer, const std::vector<PackItem> &items);

// The common start of every creation: the archive's target (refused when not a regular file,
// locked when it is there to update), then the items the entries name below baseDir, the
// archive itself left out; with utf8Names, names that are not UTF-8 refused (RequireUtf8Names).
// No entries at all -> kNothingSelected.
struct PackJob {
    ArchiveTarget target;
    std::vector<PackItem> items;
};
PackJob PreparePack(const std::string &archive, const std::string &baseDir,
                    const std::vector<std::string> &entries, ArchiveTarget::Mode mode,
                    bool recursive, bool utf8Names, Reporter &rep);

// Throws KitError(kDiskFull or kWriteFailed) with libarchive's message when r < ARCHIVE_WARN.
void CheckWrite(struct archive *writer, int r, const std::string &what);

} // namespace kit
