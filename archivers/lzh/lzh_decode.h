// Decoders for the data of LZH members: stored (-lh0-, -lz4-), LArc's LZSS (-lzs-, -lz5-),
// LHarc 1's adaptive Huffman (-lh1-) and the static-Huffman block scheme (-lh4- to -lh7-).
// Output comes in slices from a fixed window (at most 64 KiB), so memory does not depend on the
// member's size; input is pulled from a ByteSource and never read past the member's data.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit_source.h"

namespace brenvik::lzh {

// The kit's decoder input and damage (kit_source.h).
using DataError = kit::DataError;
using ByteSource = kit::ByteSource;

enum class Method { kStored, kLzs, kLz5, kLh1, kLh4, kLh5, kLh6, kLh7 };

// The method of a five-byte id ("-lz5-"); nullopt for ids we do not decode (-lh2-, -lh3-,
// -pm?-, ...). Folders ("-lhd-") are the reader's business, not a method.
std::optional<Method> MethodFromId(const char *id);

class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Starts the data of one member: `packed` bytes from `source` that decode to `original`.
    void Start(ByteSource *source, Method method, uint64_t packed, uint64_t original);

    // Up to `n` bytes of output; 0 once the original size is reached. Throws DataError on damaged
    // or truncated data, or data that would decode past the original size.
    size_t Read(uint8_t *out, size_t n);

private:
    struct Impl;
    Impl *impl_;
};

} // namespace brenvik::lzh
