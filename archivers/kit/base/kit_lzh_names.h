// The names of an LZH archive that carry no encoding (no code page 0x46, no UTF-16 name 0x44),
// gathered from its headers before its first member is read, so that all of them are judged
// together (kit_charset.h).
#pragma once
#include <cstdint>

#include "kit_charset.h"
#include "kit_zip_names.h"

namespace kit {

// Walks the member headers of levels 0 to 3 from the start of the `size` bytes (data skipped)
// and gathers each unmarked member's raw name (folder and file), with whether all of those
// beyond ASCII were written on MS-DOS, Windows or OS/2 (OS type 'M', 'w', 'W', '2'; level 0
// has none and is MS-DOS's). *isLzh tells whether the bytes start with an LZH member header at
// all. Stops at the end mark, at a damaged header, or when the evidence is full.
NameEvidence LzhNameEvidence(const ReadAtFn &readAt, uint64_t size, bool *isLzh);

} // namespace kit
