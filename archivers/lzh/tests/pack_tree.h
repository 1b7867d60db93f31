// Test and bench helper: packs files and folders (recursively, never
// following symlinks) below a base folder with the LZH writer.
#pragma once

#include "lzh_writer.h"

#include <string>
#include <vector>

namespace brenvik::lzh::testing {

void PackTree(LzhWriter &writer, const std::string &base, const std::string &relative);

// Packs `entries` (relative to `base`) into a new archive file.
void PackArchive(const std::string &archive, const std::string &base,
                 const std::vector<std::string> &entries, Lh5Options options = {});

// An archive of one member "member.bin" holding `data` coded by the encoder
// whatever its size (no -lh0- fallback), under `method` ("-lh5-", or
// "-lh6-"/"-lh7-" with options.p_count_bits = 5).
void WriteForcedMember(const std::string &archive, const std::string &data, Lh5Options options,
                       const char *method = "-lh5-");

// The methods of the members of an archive we wrote (level-2 headers), in order.
std::vector<std::string> MemberMethods(const std::string &archive);

} // namespace brenvik::lzh::testing
