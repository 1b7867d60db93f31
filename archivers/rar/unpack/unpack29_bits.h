// Bit and byte input over one member's packed bytes for the RAR 2.9 decoder: MSB-first bits for
// the LZ blocks, whole bytes for the PPMd range coder. Bytes past the end of the data read as
// zero; decoding is stopped by the caller once it has used any of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "unpacker.h"

namespace rar {

class BitInput29 {
public:
    static constexpr size_t kBlock = size_t(1) << 16;
    // A caller asks Ensure() before every step that uses at most this many bytes.
    static constexpr size_t kStep = 32;

    BitInput29() : buf_(kBlock + kSlack, 0) {}

    void Reset(PackedSource *src) {
        src_ = src;
        fill_ = pos_ = 0;
        bit_ = 0;
        eof_ = false;
        overrun_ = 0;
        received_ = 0;
        Refill();
    }

    // Keeps kStep bytes readable. False once bits past the end of the data were used.
    bool Ensure() {
        if (pos_ + kStep <= fill_)
            return true;
        return Slow();
    }
    // True when every bit of the data was used (only the zero padding is left).
    bool AtEnd() const { return eof_ && pos_ * 8 + bit_ >= fill_ * 8; }

    uint32_t Peek16() const {
        uint32_t v;
        std::memcpy(&v, &buf_[pos_], 4);
        v = __builtin_bswap32(v);
        return (v << bit_) >> 16;
    }
    void Skip(unsigned n) {
        bit_ += n;
        pos_ += bit_ >> 3;
        bit_ &= 7;
    }
    // 1 to 16 bits.
    uint32_t Bits(unsigned n) {
        uint32_t v = Peek16() >> (16 - n);
        Skip(n);
        return v;
    }
    void AlignByte() {
        if (bit_ != 0) {
            bit_ = 0;
            pos_++;
        }
    }
    // A whole byte at a byte boundary (the PPMd coder). Past the end: zero, counted.
    uint8_t Byte() {
        if (pos_ < fill_)
            return buf_[pos_++];
        return SlowByte();
    }
    // The member has no packed bytes at all.
    bool Empty() const { return eof_ && received_ == 0; }
    // Bytes read past the end of the data by Byte().
    size_t Overrun() const { return overrun_; }

private:
    static constexpr size_t kSlack = 64;

    bool Slow() {
        if (!eof_)
            Refill();
        if (!eof_)
            return true;
        return pos_ * 8 + bit_ <= fill_ * 8;
    }
    uint8_t SlowByte() {
        if (!eof_)
            Refill();
        if (pos_ < fill_)
            return buf_[pos_++];
        overrun_++;
        return 0;
    }
    void Refill() {
        if (pos_ > fill_)
            pos_ = fill_; // only past the end, where nothing is left to keep
        std::memmove(buf_.data(), buf_.data() + pos_, fill_ - pos_);
        fill_ -= pos_;
        pos_ = 0;
        while (fill_ < kBlock) {
            size_t got = src_ ? src_->ReadPacked(buf_.data() + fill_, kBlock - fill_) : 0;
            if (got == 0) {
                eof_ = true;
                break;
            }
            got = got > kBlock - fill_ ? kBlock - fill_ : got;
            fill_ += got;
            received_ += got;
        }
        std::memset(buf_.data() + fill_, 0, buf_.size() - fill_);
    }

    PackedSource *src_ = nullptr;
    std::vector<uint8_t> buf_;
    size_t fill_ = 0, pos_ = 0;
    unsigned bit_ = 0;
    bool eof_ = false;
    size_t overrun_ = 0;
    uint64_t received_ = 0;
};

} // namespace rar
