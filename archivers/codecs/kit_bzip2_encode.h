// Our bzip2 encoder (level 9), faster than libbz2's: the block sort is a suffix array built by
// libdivsufsort, turned into the order of the block's cyclic rotations that bzip2 needs.
#pragma once
#include <cstddef>
#include <string>

namespace kit {

// Appends `data` to `out` as one complete bzip2 stream: "BZh9", as many blocks as the
// run-length step needs (a block holds at most 899,985 bytes after it), the end marker with
// the stream CRC. The same input always gives the same bytes.
void EncodeBzip2Stream(const unsigned char *data, size_t size, std::string &out);

} // namespace kit
