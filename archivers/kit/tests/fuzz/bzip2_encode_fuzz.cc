// libFuzzer target for our bzip2 encoder: whatever the input, libbz2 decodes the stream to
// the same bytes. The input can ask for its rest to be laid down many times over, so that
// runs find long periodic blocks, blocks past the wrap copy and streams of many blocks.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit_bzip2_encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A first byte of 0xB2 (rare, so most runs stay small and quick): the bytes after the
    // second are laid down to 4096 times the second's value (at most 1.2 MB).
    std::string in;
    if (size > 2 && data[0] == 0xB2) {
        size_t total = std::min<size_t>(size_t{4096} * data[1], 1200000);
        while (in.size() < total)
            in.append(reinterpret_cast<const char *>(data + 2), size - 2);
    } else {
        in.assign(reinterpret_cast<const char *>(data), size);
    }
    std::string out;
    kit::EncodeBzip2Stream(reinterpret_cast<const unsigned char *>(in.data()), in.size(), out);
    std::string back(in.size() + 1, '\0');
    unsigned int len = static_cast<unsigned int>(back.size());
    int r = BZ2_bzBuffToBuffDecompress(back.data(), &len, out.data(),
                                       static_cast<unsigned int>(out.size()), 0, 0);
    if (r != BZ_OK || len != in.size() || std::memcmp(back.data(), in.data(), in.size()) != 0)
        std::abort();
    return 0;
}
