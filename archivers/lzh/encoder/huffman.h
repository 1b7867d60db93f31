// Length-limited canonical Huffman codes for the LZH block tables.
#pragma once

#include <cstdint>

namespace brenvik::lzh {

constexpr int kMaxCodeLength = 16;

// Fills lengths[0..n) with optimal code lengths of at most max_length bits
// (package-merge), 0 for unused symbols. With two or more used symbols the
// code is complete (Kraft sum exactly 1), which LZH decoders insist on. With
// one used symbol its length is left 0: the caller writes the table in its
// single-symbol form. Returns the number of used symbols.
int BuildCodeLengths(const uint32_t *freq, int n, int max_length, uint8_t *lengths);

// Canonical codes: shorter codes first, ascending symbols within one length,
// the first code all zeros.
void BuildCanonicalCodes(const uint8_t *lengths, int n, uint16_t *codes);

} // namespace brenvik::lzh
