/*
 * Decodes one data part into a sliding window and hands the bytes out from there. Start resets the
 * state for a part; Read decodes a new slice only when the previous one is fully handed out.
 * DecodeBlocks and DecodeFastest both append literals and, through CopyMatch, matches at pos_,
 * while FillInput supplies the bit buffer behind Refill. Stored data bypasses the window and the
 * bit buffer. Since the bit buffer loads ahead, zeros are fed after the input's end, and
 * CheckOverrun tells whether any of them was really used.
 */
#include "arj_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace arj {
namespace {

constexpr size_t kInputBlock = size_t{64} * 1024;
constexpr size_t kSlice = size_t{256} * 1024; // new output decoded before it is handed out
// Slack behind the slice: a match that begins one byte below the limit may still write 256 bytes.
constexpr uint32_t kMaxMatch = 256;

// The block coder's alphabet sizes and field widths.
constexpr int kLiterals = 510; // 256 bytes + match lengths 3..256
constexpr int kLiteralCountBits = 9;
// Symbols 0 to 2 stand for runs of unused literals, 3 to 18 for code lengths 1 to 16.
constexpr int kLengthSymbols = 19;
constexpr int kLengthCountBits = 5;
constexpr int kDistanceSymbols = 17;
constexpr int kDistanceCountBits = 5;

} // namespace

Decoder::Decoder()
    : in_(kInputBlock), win_(kWindowSize + kSlice + kMaxMatch), literal_(kLiterals, 12),
      distance_(kDistanceSymbols, 8), lengths_(kLengthSymbols, 8) {}

// The window is not cleared: with pos_ at 0, CopyMatch refuses distances into the bytes of an
// earlier part. The source is only pointed to, so it must live as long as the part is read.
void Decoder::Start(ByteSource *source, uint8_t method, uint32_t compressed, uint32_t original) {
    if (method > 4)
        throw DataError("method " + std::to_string(method) + " cannot be decoded");
    // Read counts stored data by toProduce_ alone, so both sizes have to agree.
    if (method == 0 && compressed != original)
        throw DataError("stored data of " + std::to_string(compressed) + " bytes for a size of " +
                        std::to_string(original));
    source_ = source;
    method_ = method;
    inLeft_ = compressed;
    inPos_ = inEnd_ = 0;
    padChunks_ = 0;
    bitbuf_ = 0;
    bits_ = 0;
    pos_ = out_ = 0;
    toProduce_ = original;
    blockLeft_ = 0;
}

// Called when the input buffer is used up; it leaves at least one byte there or throws, which
// Refill relies on.
void Decoder::FillInput() {
    if (inLeft_ == 0) {
        // Look-ahead past the end reads zeros; using them is an overrun (CheckOverrun).
        if (++padChunks_ > 2)
            throw DataError("compressed data ends before the member does");
        std::memset(in_.data(), 0, 8);
        inPos_ = 0;
        inEnd_ = 8;
        return;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(inLeft_, in_.size()));
    const size_t got = source_->Pull(in_.data(), want);
    if (got == 0)
        throw DataError("the archive ends inside the member's data");
    inLeft_ -= got;
    inPos_ = 0;
    inEnd_ = got;
}

// Padding is always the last thing in the bit buffer, so it is untouched as long as the buffer
// holds at least as many bits as were loaded from padding. With one chunk fed and 5 bytes of it
// left, 24 padding bits are loaded: 30 remaining bits pass, 20 mean that 4 were used.
void Decoder::CheckOverrun() const {
    if (padChunks_ == 0)
        return;
    const size_t padLoaded = size_t{padChunks_} * 8 - (inEnd_ - inPos_);
    if (padLoaded * 8 > static_cast<size_t>(bits_))
        throw DataError("compressed data ends before the member does");
}

size_t Decoder::Read(uint8_t *out, size_t n) {
    if (n == 0)
        return 0;
    if (method_ == 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, toProduce_));
        if (want == 0)
            return 0;
        const size_t got = source_->Pull(out, want);
        if (got == 0)
            throw DataError("the archive ends inside the member's data");
        toProduce_ -= got;
        return got;
    }
    if (out_ == pos_) {
        if (toProduce_ == 0) {
            CheckOverrun();
            return 0;
        }
        // Keeps the last kWindowSize bytes as history for later matches. Everything before pos_
        // has been handed out by now, so nothing unread is lost. The first slice starts at 0 and
        // can fill 288768 bytes; later ones start at 26624.
        if (pos_ >= kWindowSize + kSlice) {
            std::memmove(win_.data(), win_.data() + pos_ - kWindowSize, kWindowSize);
            pos_ = out_ = kWindowSize;
        }
        const size_t limit = kWindowSize + kSlice;
        if (method_ == 4)
            DecodeFastest(limit);
        else
            DecodeBlocks(limit);
        // Checked before the slice is handed out, so bytes decoded from padding do not reach the
        // caller.
        CheckOverrun();
    }
    const size_t take = std::min(n, pos_ - out_);
    std::memcpy(out, win_.data() + out_, take);
    out_ += take;
    return take;
}

// Both callers pass a distance of at least 1. The checks come before the copy because they keep it
// inside the history and the output at exactly the announced size.
void Decoder::CopyMatch(uint32_t length, uint32_t distance) {
    if (distance > pos_ || distance > kWindowSize)
        throw DataError("a match reaches back before the start of the data");
    if (length > toProduce_)
        throw DataError("a match runs past the member's size");
    uint8_t *d = win_.data() + pos_;
    const uint8_t *s = d - distance;
    if (distance >= length) {
        std::memcpy(d, s, length);
    } else {
        // Source and target overlap, and the copy must run forward byte by byte to reread what it
        // has just written: distance 1 and length 5 repeat the last byte five times.
        for (uint32_t i = 0; i < length; ++i)
            d[i] = s[i];
    }
    pos_ += length;
    toProduce_ -= length;
}

// Reads the code lengths of the two small alphabets. A count of 0 means that a single symbol
// follows, whose code takes no bits. Symbols beyond the count keep length 0, and the local array
// fits the larger alphabet.
void Decoder::ReadCodeLengths(int symbols, int countBits, int special, HuffmanTable &table) {
    uint8_t lengths[kLengthSymbols] = {};
    Refill();
    const uint32_t n = Bits(countBits);
    if (n == 0) {
        const uint32_t only = Bits(countBits);
        if (only >= static_cast<uint32_t>(symbols))
            throw DataError("bad code table (symbol out of range)");
        table.SetSingle(static_cast<uint16_t>(only));
        return;
    }
    if (n > static_cast<uint32_t>(symbols))
        throw DataError("bad code table (too many lengths)");
    uint32_t i = 0;
    while (i < n) {
        Refill();
        uint32_t len = Peek(3);
        if (len == 7) {
            // Lengths of 7 and more: further 1-bits, each adding one, then a 0.
            const int ones = std::countl_one(bitbuf_ << 3);
            len += ones;
            if (len > HuffmanTable::kMaxLength)
                throw DataError("bad code table (code too long)");
            // For the bits 111110, ones is 2 and the length 9; the 6 bits skipped include the
            // closing 0.
            Skip(3 + ones + 1);
        } else {
            Skip(3);
        }
        lengths[i++] = static_cast<uint8_t>(len);
        // After this many lengths, 2 bits tell how many further symbols are unused. With special 3
        // and a count of 2, symbols 3 and 4 get length 0. A special of -1 never matches.
        if (static_cast<int>(i) == special) {
            uint32_t zeros = Bits(2);
            if (i + zeros > static_cast<uint32_t>(symbols))
                throw DataError("bad code table (too many lengths)");
            while (zeros-- > 0)
                lengths[i++] = 0;
        }
    }
    if (!table.Build(lengths))
        throw DataError("bad code table (incomplete or over-subscribed)");
}

// Decodes with lengths_, so that table has to be read first.
void Decoder::ReadLiteralLengths() {
    uint8_t lengths[kLiterals] = {};
    Refill();
    const uint32_t n = Bits(kLiteralCountBits);
    if (n == 0) {
        const uint32_t only = Bits(kLiteralCountBits);
        if (only >= static_cast<uint32_t>(kLiterals))
            throw DataError("bad code table (symbol out of range)");
        literal_.SetSingle(static_cast<uint16_t>(only));
        return;
    }
    if (n > static_cast<uint32_t>(kLiterals))
        throw DataError("bad code table (too many lengths)");
    uint32_t i = 0;
    while (i < n) {
        Refill();
        int used;
        const uint32_t c = lengths_.Decode(Peek(16), used);
        Skip(used);
        if (c > 2) {
            lengths[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        // Symbol 0 skips one literal, 1 skips 3 to 18, and 2 skips 20 to 531, which can exceed the
        // alphabet.
        const uint32_t zeros = c == 0 ? 1 : c == 1 ? Bits(4) + 3 : Bits(kLiteralCountBits) + 20;
        if (i + zeros > static_cast<uint32_t>(kLiterals))
            throw DataError("bad code table (too many lengths)");
        i += zeros; // already zero
    }
    if (!literal_.Build(lengths))
        throw DataError("bad code table (incomplete or over-subscribed)");
}

// A slice may end in the middle of a block: blockLeft_ and the tables are members, so the next
// call goes on from there.
void Decoder::DecodeBlocks(size_t limit) {
    while (toProduce_ > 0 && pos_ < limit) {
        if (blockLeft_ == 0) {
            Refill();
            // Counts symbols, not bytes: a match takes one, like a literal.
            blockLeft_ = Bits(16);
            if (blockLeft_ == 0)
                throw DataError("empty block");
            ReadCodeLengths(kLengthSymbols, kLengthCountBits, 3, lengths_);
            ReadLiteralLengths();
            ReadCodeLengths(kDistanceSymbols, kDistanceCountBits, -1, distance_);
        }
        --blockLeft_;
        // Leaves at least 57 bits, enough for the longest step: a 16-bit literal code, a 16-bit
        // distance code and 15 extra bits.
        Refill();
        int used;
        const uint32_t c = literal_.Decode(Peek(16), used);
        Skip(used);
        if (c < 256) {
            win_[pos_++] = static_cast<uint8_t>(c);
            --toProduce_;
            continue;
        }
        uint32_t p = distance_.Decode(Peek(16), used);
        Skip(used);
        // Symbols 0 and 1 are the value itself. Symbol 5 gives 16 plus 4 bits, so 16 to 31, and a
        // distance of 17 to 32.
        if (p > 1)
            p = (1u << (p - 1)) + Bits(static_cast<int>(p - 1));
        CopyMatch(c - 253, p + 1);
    }
}

void Decoder::DecodeFastest(size_t limit) {
    while (toProduce_ > 0 && pos_ < limit) {
        Refill();
        // Length: k 1-bits (at most 7, no 0 after the 7th), then k bits.
        int k = std::min(std::countl_one(bitbuf_), 7);
        Skip(k < 7 ? k + 1 : 7);
        // A single 0 bit gives 0 and announces a plain byte. The bits 110 01 give 3 + 1 = 4, so a
        // match of length 6.
        const uint32_t value = (1u << k) - 1 + Bits(k);
        if (value == 0) {
            win_[pos_++] = static_cast<uint8_t>(Bits(8));
            --toProduce_;
            continue;
        }
        // Distance: k 1-bits (at most 4, no 0 after the 4th), then 9 + k bits.
        k = std::min(std::countl_one(bitbuf_), 4);
        Skip(k < 4 ? k + 1 : 4);
        // With k = 1 the value is 512 plus 10 bits, 512 to 1535; each k starts where the one
        // before ends.
        const uint32_t where = 512 * ((1u << k) - 1) + Bits(9 + k);
        CopyMatch(value + 2, where + 1);
    }
}

} // namespace arj
