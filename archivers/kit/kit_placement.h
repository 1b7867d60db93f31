// Where an extraction of a whole archive lands: never spilled among the user's files, never
// merged into a folder that is already there.
#pragma once
#include <string>

namespace kit {

// The archive's file name without its folder and its archive endings, for the folder that
// receives it: "photos.tar.gz" -> "photos", "x.tgz" -> "x", "docs.lzh" -> "docs". A name that
// would be empty (".zip") keeps its whole file name.
std::string ArchiveStem(const std::string &archivePath);

// Makes a new folder `stem`, else "stem (2)", "stem (3)"... in folder `dirfd`, never reusing one
// that exists (mkdir is the test). Returns its name; throws KitError when none can be made.
std::string MakeFreshFolder(int dirfd, const std::string &stem);

} // namespace kit
