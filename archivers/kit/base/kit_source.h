// What a decoder of our own reads from and how it says its data is damaged: ARJ's and LZH's
// decoders pull their input from a ByteSource and throw DataError, which their reader turns
// into kCorruptArchive with the member's name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kit {

// Damaged data: the reader adds the member's name and turns it into the damaged-archive code.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `n` bytes; fewer only at the end of the data it gives (a member's, a part's). Throws
    // on a read error.
    virtual size_t Pull(uint8_t *buf, size_t n) = 0;
};

// The bytes of a buffer the caller keeps, as a source (fuzz targets, tests).
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t *data, size_t size) : data_(data), left_(size) {}
    size_t Pull(uint8_t *buf, size_t n) override {
        const size_t take = n < left_ ? n : left_;
        std::memcpy(buf, data_, take);
        data_ += take;
        left_ -= take;
        return take;
    }

private:
    const uint8_t *data_;
    size_t left_;
};

} // namespace kit
