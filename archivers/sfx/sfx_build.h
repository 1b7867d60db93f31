// Making a self-extracting program: our stub (installed beside the libraries as SFX32GUI.DAT),
// then the archive, then the trailer; written atomically beside the archive as <base>.run.
#pragma once
#include <string>

#include "kit_entry.h"
#include "sfx_trailer.h"

namespace brenvik::sfx {

// The file name under which the stub is installed beside the libraries.
constexpr const char *kStubFileName = "SFX32GUI.DAT";

// "<folder>/docs.lzh" -> "<folder>/docs.run".
std::string RunPathFor(const std::string &archive);

// Writes RunPathFor(archive) (mode 0755 under the umask) from the stub and `archive`, which the
// caller has checked is an archive of `format`. A ZIP's offsets are moved as for a ZIP behind
// a program, so that ZIP readers open the result directly. Never replaces an existing file
// (kArchiveExists). Throws KitError; returns the path written.
std::string MakeSelfExtracting(const std::string &archive, Format format, kit::Reporter &rep);

// The same with the stub at `stubPath` (tests, and the check that the stub is one).
std::string MakeSelfExtractingWith(const std::string &stubPath, const std::string &archive,
                                   Format format, kit::Reporter &rep);

} // namespace brenvik::sfx
