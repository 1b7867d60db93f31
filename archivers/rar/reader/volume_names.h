// The names of the volumes of a multi-volume RAR set, from the name of one of them. RAR names
// a set one of two ways, and an archive's flags (RAR 1.5-4.x) or its name (RAR 5) say which:
//   parts: name.part1.rar, name.part2.rar ... the number keeps its digit count and widens on a
//          carry (part9 -> part10, part099 -> part100); a self-extracting first volume
//          name.part1.exe (or .sfx) is followed by name.part2.rar.
//   old:   name.rar, name.r00, name.r01 ... name.r99, name.s00 ... name.z99; a self-extracting
//          first volume name.exe (or .sfx) is followed by name.r00.
// Only the file name is read, never a folder's; the letters' case is kept.
#pragma once
#include <string>

namespace rar {

enum class VolumeScheme { kParts, kOld };

// The volume after `path` in its set; empty when the name does not fit the scheme (no number
// right before the extension for parts, a name.rNN already at name.z99 for old) or has no
// successor. In the old scheme a first volume may carry any name: name.dat -> name.r00.
std::string NextVolumeName(const std::string &path, VolumeScheme scheme);

// The first volume of the set `path` belongs to: name.part3.rar -> name.part1.rar,
// name.part03.rar -> name.part01.rar, name.r04 -> name.rar; a name that is a first volume's
// (name.rar, name.exe, name.part1.exe) is its own. Empty when the name does not fit the scheme.
std::string FirstVolumeName(const std::string &path, VolumeScheme scheme);

} // namespace rar
