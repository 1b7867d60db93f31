#include "unpack15_lz.h"

#include <algorithm>
#include <cstring>

#include "kit_codes.h"
#include "kit_entry.h"

namespace rar::old {

namespace {
constexpr size_t kInputBuffer = 1 << 16;
constexpr size_t kMinWindow = 1 << 16;
constexpr size_t kMaxWindow = size_t(1) << 22; // RAR 1.5-2.x use at most 1 MiB, headers say 4
} // namespace

void BitInput::Reset(PackedSource &src) {
    src_ = &src;
    if (!buf_)
        buf_.reset(new uint8_t[kInputBuffer]);
    pos_ = end_ = 0;
    bit_ = 0;
    eof_ = false;
    Fill();
}

void BitInput::Fill() {
    if (eof_ || src_ == nullptr)
        return;
    if (pos_ > 0) {
        const size_t keep = end_ > pos_ ? end_ - pos_ : 0;
        std::memmove(buf_.get(), buf_.get() + pos_, keep);
        end_ = keep;
        pos_ = 0;
    }
    while (end_ < kInputBuffer) {
        const size_t got = src_->ReadPacked(buf_.get() + end_, kInputBuffer - end_);
        if (got == 0) {
            eof_ = true;
            break;
        }
        end_ += got;
    }
}

bool BitInput::HasBytes(size_t n) {
    const size_t at = pos_ + (bit_ ? 1 : 0);
    if (at + n > end_ && !eof_)
        Fill();
    // Fill moves the unread bytes to the front of the buffer, so the position is worked out again.
    const size_t now = pos_ + (bit_ ? 1 : 0);
    return now + n <= end_;
}

void BitInput::Overrun() {
    throw kit::KitError(kit::kCorruptArchive, "packed data ends early");
}

LzUnpacker::LzUnpacker(size_t window) {
    size_t w = kMinWindow;
    // Doubling from 64 KiB keeps a power of two, which mask_ needs: a request for 100000 gives
    // 131072.
    while (w < window && w < kMaxWindow)
        w <<= 1;
    win_.reset(new uint8_t[w]);
    winSize_ = w;
    mask_ = w - 1;
}

void LzUnpacker::Begin(PackedSource &src, uint64_t unpackedSize, bool solid) {
    if (!solid) {
        total_ = out_ = 0;
        if (zeroBeforeStart_)
            std::memset(win_.get(), 0, winSize_);
    }
    out_ = total_; // bytes decoded past the previous member's end are not output
    memberStart_ = total_;
    size_ = unpackedSize;
    given_ = 0;
    ended_ = false;
    // StartMember may read tables at once, so the input has to be in place first.
    in_.Reset(src);
    StartMember(solid);
}

void LzUnpacker::Copy(uint32_t distance, uint32_t length) {
    if (length == 0)
        return;
    // A distance of exactly the window size reads the byte about to be overwritten.
    if ((distance == 0 || distance > total_ || distance > winSize_) &&
        !(zeroBeforeStart_ && distance <= winSize_))
        throw kit::KitError(kit::kCorruptArchive, "match distance before the start of the data");
    size_t from = size_t(total_ - distance) & mask_;
    size_t to = size_t(total_) & mask_;
    total_ += length;
    if (from + length <= winSize_ && to + length <= winSize_ && distance >= length &&
        distance < winSize_) {
        // A distance near the window size puts the source just ahead of the destination, in
        // reach of it: memmove copies forward there, as the byte loop below does.
        std::memmove(&win_[to], &win_[from], length);
        return;
    }
    while (length-- > 0) {
        win_[to] = win_[from];
        to = (to + 1) & mask_;
        from = (from + 1) & mask_;
    }
}

size_t LzUnpacker::Read(uint8_t *out, size_t n) {
    size_t done = 0;
    // Decoding pauses with no more than about half the window waiting, which leaves room for new
    // matches before they reach bytes not yet handed out.
    const uint64_t limit = std::min<uint64_t>(winSize_ / 2, 1 << 16);
    while (done < n && given_ < size_) {
        if (out_ == total_) {
            while (Decoded() < size_ && total_ - out_ < limit)
                Step();
            if (Decoded() >= size_ && !ended_) {
                ended_ = true;
                EndMember();
            }
            if (out_ == total_)
                break; // cannot happen: Step always adds bytes or throws
        }
        size_t k = size_t(std::min<uint64_t>({total_ - out_, n - done, size_ - given_}));
        const size_t at = size_t(out_) & mask_;
        k = std::min(k, winSize_ - at);
        std::memcpy(out + done, &win_[at], k);
        done += k;
        out_ += k;
        given_ += k;
    }
    return done;
}

} // namespace rar::old
