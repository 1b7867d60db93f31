// The names of the volumes of a multi-volume RAR set, from the name of one of them.
#pragma once
#include <string>

namespace rar {

// "x.part1.rar" -> "x.part2.rar" (digit count kept, widened on carry: part9 -> part10,
// part099 -> part100); "x.rar" -> "x.r00", "x.r00" -> "x.r01", "x.r99" -> "x.s00".
// `newNaming` picks the scheme where the name alone does not tell.
std::string NextVolumeName(const std::string &path, bool newNaming);

// The first volume's name: "x.part3.rar" -> "x.part1.rar", "x.part03.rar" -> "x.part01.rar",
// "x.r04" -> "x.rar".
std::string FirstVolumeName(const std::string &path, bool newNaming);

} // namespace rar
