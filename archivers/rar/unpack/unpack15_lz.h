// What the RAR 1.5 and 2.0 decoders share: MSB-first bit input over the packed bytes, the
// sliding window, and the loop that decodes into the window and hands out one member's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "unpacker.h"

namespace rar::old {

class BitInput {
public:
    void Reset(PackedSource &src);
    // The next 16 bits, first bit highest; zeros past the end of the data.
    uint32_t Peek16() {
        if (pos_ + 3 > end_ && !eof_)
            Fill();
        const uint32_t v =
            (uint32_t(At(pos_)) << 16) | (uint32_t(At(pos_ + 1)) << 8) | uint32_t(At(pos_ + 2));
        return (v >> (8 - bit_)) & 0xFFFF;
    }
    // Consumes `n` (<= 16) bits. Throws kCorruptArchive when that goes past the data.
    void Skip(unsigned n) {
        bit_ += n;
        pos_ += bit_ >> 3;
        bit_ &= 7;
        if (pos_ >= end_ && eof_ && (pos_ > end_ || bit_ > 0))
            Overrun();
    }
    // Whether at least `n` more whole bytes of data follow.
    bool HasBytes(size_t n);

private:
    uint8_t At(size_t i) const { return i < end_ ? buf_[i] : 0; }
    static constexpr size_t kBuffer = 1 << 16;
    void Fill();
    [[noreturn]] static void Overrun();

    PackedSource *src_ = nullptr;
    std::unique_ptr<uint8_t[]> buf_;
    size_t pos_ = 0, end_ = 0;
    unsigned bit_ = 0;
    bool eof_ = true;
};

// Decodes into a power-of-two window and hands out one member's bytes. Subclasses decode one
// literal or match per Step.
class LzUnpacker : public Unpacker {
public:
    explicit LzUnpacker(size_t window);
    // Reads before the start of the stream give zeros instead of an error, as some other
    // decoders do: only for comparing with them on arbitrary input.
    void ZeroBeforeStart() { zeroBeforeStart_ = true; }
    void Begin(PackedSource &src, uint64_t unpackedSize, bool solid) override;
    size_t Read(uint8_t *out, size_t n) override;

protected:
    // Resets the model for a new stream (`solid` false) or prepares the next member of one.
    virtual void StartMember(bool solid) = 0;
    // Decodes one symbol into the window.
    virtual void Step() = 0;
    // Called once the member's bytes are all decoded.
    virtual void EndMember() {}

    void Put(uint8_t b) {
        win_[size_t(total_) & mask_] = b;
        total_++;
    }
    // Copies `length` bytes from `distance` back. Throws kCorruptArchive for a distance
    // before the start of the stream or beyond the window.
    void Copy(uint32_t distance, uint32_t length);
    // Bytes of the current member decoded so far.
    uint64_t Decoded() const { return total_ - memberStart_; }
    uint64_t MemberSize() const { return size_; }

    BitInput in_;

private:
    // Never read before written (distances are checked against total_), so left uninitialised:
    // a large dictionary costs only the pages a member touches.
    std::unique_ptr<uint8_t[]> win_;
    size_t winSize_ = 0;
    size_t mask_ = 0;
    uint64_t total_ = 0;       // bytes decoded since the stream began
    uint64_t out_ = 0;         // bytes handed out (or dropped) so far
    uint64_t memberStart_ = 0; // total_ when the member began
    uint64_t size_ = 0;
    uint64_t given_ = 0; // bytes of the member handed out
    bool ended_ = false;
    bool zeroBeforeStart_ = false;
};

// The RAR 1.5 decoder with ZeroBeforeStart set.
std::unique_ptr<Unpacker> MakeUnpacker15ZeroBeforeStart(size_t window);

} // namespace rar::old
