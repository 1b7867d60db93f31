// Volume names of a RAR 1.5-4.x set: name.partN.rar (the number keeps its digit count) or the
// older name.rar, name.r00, name.r01 ... name.r99, name.s00 ...
#pragma once
#include <string>

namespace rar4 {

// The volume after `path` in the set, by the scheme asked for; empty when the name does not
// fit it (no number to count up for the part scheme).
std::string NextVolumeName(const std::string &path, bool partScheme);

// The first volume of the set `path` belongs to, by the scheme asked for; empty when the name
// does not fit it.
std::string FirstVolumeName(const std::string &path, bool partScheme);

} // namespace rar4
