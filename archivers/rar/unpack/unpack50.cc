// The RAR5 LZ decoder: Huffman-coded blocks of literals, matches and repeat codes over a window,
// with filters applied to output blocks. Decoding is pulled by Read, so memory stays at the
// window plus one block of packed data.
#include "unpack50.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "kit_entry.h"
#include "unpack50_filters.h"
#include "unpack50_huffman.h"

namespace rar {
namespace {

using rar5::BitReader;
using rar5::HuffmanTable;

// Turns packed blocks into member bytes only as a caller asks for them. Read hands out what lies
// between out_ and pos_, sends filtered ranges through ApplyFilter first, and calls DecodeMore
// when nothing is ready; DecodeMore loads blocks through ReadBlock and writes literals and matches
// into the window. Both positions count from the start of the stream, across solid members, and
// become window indexes only through mask_. Begin must come before Read, since it sets the source,
// the member's bounds and the window.
constexpr unsigned kMainCodes = 306, kLowDistCodes = 16, kRepLengthCodes = 44, kLengthCodes = 20;
// The last length slot, 43, has 9 extra bits: 2 + (7 << 9) + 511 = 4097, or 0x1001. A far distance
// adds up to 3 more.
constexpr size_t kMaxMatch = 0x1001 + 3;      // longest slot plus the distance bonus
constexpr size_t kMargin = kMaxMatch + 0x100; // kept free between decoding and delivery
// EnsureWindow's lower bound for the cap relies on this limit, because a filter block has to be in
// the window whole before it can be applied.
constexpr uint64_t kMaxFilterBlock = 0x400000;
constexpr size_t kMaxFilters = 8192;
// As the largest value it never limits a std::min with a position; Read replaces it by the real
// end once the blocks run out.
constexpr uint64_t kUnknownSize = ~uint64_t(0);

[[noreturn]] void Corrupt(const std::string &why) {
    throw kit::KitError(kit::kCorruptArchive, "compressed data damaged: " + why);
}

// The window size has to be a power of two for `position & mask_` to work as a modulo. 0x1a104
// gives 0x20000; an exact power stays as it is.
uint64_t RoundUpPow2(uint64_t v) {
    uint64_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

struct Filter {
    uint64_t start; // stream position of the block
    uint32_t length;
    rar5::FilterType type;
    uint8_t channels;
};

// Invariant: out_ <= pos_, and the gap stays below winSize_, so decoding never overwrites a byte
// that is still to be delivered.
class Unpacker50 final : public Unpacker {
public:
    // 64 distance slots reach 4 GiB (slot 63: 3 << 30 plus 30 extra bits, plus 1); 80 slots reach
    // 1 TiB.
    Unpacker50(size_t dictionary, bool extraDistances)
        : dict_(std::max<uint64_t>(dictionary, 0x20000)), distCodes_(extraDistances ? 80 : 64) {}

    void Begin(PackedSource &src, uint64_t unpackedSize, bool solid) override {
        // A first member starts fresh even when marked solid. The window is not cleared: with pos_
        // at 0, CopyMatch refuses any distance into old bytes.
        if (!solid || !started_) {
            pos_ = 0;
            oldDist_.Clear();
            lastLength_ = 0;
            tablesRead_ = false;
        }
        started_ = true;
        // Only the pointer is kept, so the source must outlive the Read calls for this member.
        src_ = &src;
        out_ = pos_; // bytes a previous member decoded past its end are not this member's
        memberStart_ = pos_;
        memberEnd_ = unpackedSize == kUnknownSize ? kUnknownSize : pos_ + unpackedSize;
        filters_.clear();
        filtered_.clear();
        filteredAt_ = 0;
        // Each member's packed data begins with its own block header, so what is left of the
        // previous member's block is dropped, while its code tables may stay in use.
        haveBlock_ = false;
        lastBlock_ = false;
        // An empty member neither touches the source nor allocates a window.
        memberDone_ = unpackedSize == 0;
        if (!memberDone_)
            EnsureWindow();
    }

    size_t Read(uint8_t *out, size_t n) override {
        size_t done = 0;
        while (done < n && out_ < memberEnd_) {
            // Filtered bytes stand in for the window bytes at the same positions, so out_ advances
            // over them just as it does for plain data.
            if (filteredAt_ < filtered_.size()) {
                size_t c = std::min(n - done, filtered_.size() - filteredAt_);
                c = size_t(std::min<uint64_t>(c, memberEnd_ - out_));
                std::memcpy(out + done, filtered_.data() + filteredAt_, c);
                filteredAt_ += c;
                out_ += c;
                done += c;
                continue;
            }
            // Equality is enough: a filter starts at or after the pos_ where it was read, and
            // plain delivery below stops at the front filter's start, so out_ cannot step over it.
            if (!filters_.empty() && filters_.front().start == out_) {
                const Filter &f = filters_.front();
                if (pos_ < f.start + f.length) {
                    if (!DecodeMore())
                        Corrupt("a filter block runs past the data");
                    continue;
                }
                // `f` refers to the queue's front element, so it has to be used before the pop.
                ApplyFilter(f);
                filters_.pop_front();
                continue;
            }
            uint64_t limit = pos_;
            if (!filters_.empty())
                limit = std::min(limit, filters_.front().start);
            limit = std::min(limit, memberEnd_);
            if (out_ < limit) {
                size_t at = size_t(out_ & mask_);
                size_t c = size_t(std::min<uint64_t>(limit - out_, n - done));
                // Stops at the window's physical end; the next pass continues at index 0. With a
                // 65536-byte window and out_ at 65530, ten bytes go out as 6 and then 4.
                c = std::min(c, winSize_ - at);
                std::memcpy(out + done, win_.get() + at, c);
                out_ += c;
                done += c;
                continue;
            }
            // With a declared size, running out of blocks is an error. Without one, it is how the
            // end is found: memberEnd_ becomes pos_ and the loop ends.
            if (!DecodeMore()) {
                if (memberEnd_ != kUnknownSize)
                    Corrupt("the packed data ends before the member's size");
                if (!filters_.empty() && filters_.front().start < pos_)
                    Corrupt("a filter block runs past the data");
                memberEnd_ = pos_;
            }
        }
        return done;
    }

private:
    // The window covers what this stream can refer to: the dictionary, but no more than the
    // stream's data so far (small members do not cost a large dictionary's memory), and at least
    // one filter block.
    void EnsureWindow() {
        // The added margin lets DecodeMore, which stops kMargin short of a full window, still
        // reach the end of a small first member. 100 KiB needs 102400 + 4356 bytes, hence 128 KiB.
        uint64_t need = memberEnd_ == kUnknownSize ? dict_ : memberEnd_ + kMargin;
        uint64_t cap = std::max<uint64_t>(dict_, kMaxFilterBlock + 2 * kMargin);
        uint64_t want = RoundUpPow2(std::max<uint64_t>(std::min(need, cap), 0x10000));
        if (want <= winSize_)
            return;
        if (want > MaxUnpackWindow())
            throw kit::KitError(kit::kUnsupportedFormat,
                                "the dictionary (" + std::to_string(dict_ >> 20) +
                                    " MiB) needs more memory than is available");
        // The nothrow form turns a failed allocation into a KitError, and the old window stays in
        // place until its bytes are copied.
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size_t(want)]);
        if (!bigger)
            throw kit::KitError(kit::kUnsupportedFormat, "no memory for the dictionary (" +
                                                             std::to_string(want >> 20) + " MiB)");
        // A window smaller than its cap never wrapped, so its bytes sit at their positions.
        if (pos_ > 0)
            std::memcpy(bigger.get(), win_.get(), size_t(pos_));
        win_ = std::move(bigger);
        winSize_ = size_t(want);
        mask_ = winSize_ - 1;
    }

    // The source may give less than asked, so this loops until it returns 0. A result below `n`
    // therefore means the packed data has ended.
    size_t ReadPacked(uint8_t *buf, size_t n) {
        size_t got = 0;
        while (got < n) {
            size_t r = src_->ReadPacked(buf + got, n - got);
            if (r == 0)
                break;
            got += r;
        }
        return got;
    }

    void ReadBlock() {
        uint8_t head[2];
        if (ReadPacked(head, 2) != 2)
            Corrupt("the packed data ends inside a block header");
        uint8_t flags = head[0];
        // Bits 3 and 4 hold the number of size bytes minus one. Four is refused before reading,
        // since `sz` has room for three.
        unsigned sizeBytes = ((flags >> 3) & 3) + 1;
        if (sizeBytes == 4)
            Corrupt("bad block header");
        uint8_t sz[3] = {};
        if (ReadPacked(sz, sizeBytes) != sizeBytes)
            Corrupt("the packed data ends inside a block header");
        // Size bytes that were not sent are still zero and leave the XOR unchanged, so one
        // expression serves all three header lengths.
        if (uint8_t(0x5a ^ flags ^ sz[0] ^ sz[1] ^ sz[2]) != head[1])
            Corrupt("block header checksum mismatch");
        size_t size = size_t(sz[0]) | size_t(sz[1]) << 8 | size_t(sz[2]) << 16;
        // BitReader loads eight bytes at a time, so the zeroed padding keeps reads near the
        // block's end inside the buffer.
        block_.resize(size + BitReader::kPadding);
        if (ReadPacked(block_.data(), size) != size)
            Corrupt("the packed data ends inside a block");
        std::memset(block_.data() + size, 0, BitReader::kPadding);
        // The low three flag bits give the bits used in the last byte, minus one. Size 3 with
        // value 4 means 2 * 8 + 5 = 21 bits.
        blockBits_ = size == 0 ? 0 : (uint64_t(size) - 1) * 8 + (flags & 7) + 1;
        bits_.Reset(block_.data());
        lastBlock_ = (flags & 0x40) != 0;
        haveBlock_ = true;
        if (flags & 0x80)
            ReadTables();
        else if (!tablesRead_)
            Corrupt("a block without code tables comes first");
    }

    // Works in two stages: 4-bit lengths build a small table, which then decodes the run-length
    // coded lengths of the four real tables (430 in all, or 446 with 80 distance codes).
    void ReadTables() {
        uint8_t lengthLens[kLengthCodes];
        for (unsigned i = 0; i < kLengthCodes;) {
            if (bits_.Position() > blockBits_)
                Corrupt("code tables run past their block");
            unsigned len = unsigned(bits_.Get(4));
            // 15 is an escape: a following 0 means a real length of 15, and any other value n
            // means n + 2 zeros. Runs are cut at the end of the array.
            if (len == 15) {
                unsigned zeros = unsigned(bits_.Get(4));
                if (zeros == 0) {
                    lengthLens[i++] = 15;
                } else {
                    for (zeros += 2; zeros > 0 && i < kLengthCodes; --zeros)
                        lengthLens[i++] = 0;
                }
            } else {
                lengthLens[i++] = uint8_t(len);
            }
        }
        HuffmanTable lengths;
        if (!lengths.Build(lengthLens, kLengthCodes))
            Corrupt("bad code table");
        const unsigned total = kMainCodes + distCodes_ + kLowDistCodes + kRepLengthCodes;
        uint8_t lens[kMainCodes + 80 + kLowDistCodes + kRepLengthCodes];
        for (unsigned i = 0; i < total;) {
            if (bits_.Position() > blockBits_)
                Corrupt("code tables run past their block");
            unsigned num = lengths.Decode(bits_);
            // 0 to 15 are lengths themselves; 16 and 17 repeat the previous length, 18 and 19
            // write zeros. The lower of each pair covers runs of 3 to 10, the higher 11 to 138. A
            // repeat cannot come first, having nothing to copy.
            if (num < 16) {
                lens[i++] = uint8_t(num);
            } else if (num < 18) {
                if (i == 0)
                    Corrupt("bad code table");
                unsigned count =
                    num == 16 ? unsigned(bits_.Get(3)) + 3 : unsigned(bits_.Get(7)) + 11;
                for (; count > 0 && i < total; --count, ++i)
                    lens[i] = lens[i - 1];
            } else {
                unsigned count =
                    num == 18 ? unsigned(bits_.Get(3)) + 3 : unsigned(bits_.Get(7)) + 11;
                for (; count > 0 && i < total; --count)
                    lens[i++] = 0;
            }
        }
        if (bits_.Position() > blockBits_)
            Corrupt("code tables run past their block");
        const uint8_t *p = lens;
        // `p` moves forward inside the conditions, so the left-to-right order of the || chain must
        // match the order of the tables in `lens`.
        if (!main_.Build(p, kMainCodes) || !dist_.Build(p += kMainCodes, distCodes_) ||
            !lowDist_.Build(p += distCodes_, kLowDistCodes) ||
            !repLength_.Build(p + kLowDistCodes, kRepLengthCodes))
            Corrupt("bad code table");
        tablesRead_ = true;
    }

    // Slots 0 to 7 are lengths 2 to 9; after that every four slots add one extra bit. Slot 13 has
    // 2: 2 + (5 << 2) = 22, plus 0 to 3.
    uint32_t SlotToLength(unsigned slot) {
        if (slot < 8)
            return 2 + slot;
        unsigned extra = slot / 4 - 1;
        return 2 + ((4 | (slot & 3)) << extra) + uint32_t(bits_.Get(extra));
    }

    // Two bits give the byte count minus one, then the bytes follow, lowest first: 0x34, 0x12
    // reads as 0x1234.
    uint32_t ReadFilterNumber() {
        unsigned bytes = unsigned(bits_.Get(2)) + 1;
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i)
            v |= uint32_t(bits_.Get(8)) << (8 * i);
        return v;
    }

    void ReadFilter() {
        // The start is sent relative to the current decode position, so it never lies behind pos_.
        uint64_t start = pos_ + ReadFilterNumber();
        uint32_t length = ReadFilterNumber();
        unsigned type = unsigned(bits_.Get(3));
        uint8_t channels = 0;
        if (type == unsigned(rar5::FilterType::kDelta))
            channels = uint8_t(bits_.Get(5) + 1);
        if (type > unsigned(rar5::FilterType::kArm))
            throw kit::KitError(kit::kUnsupportedFormat,
                                "the data uses filter " + std::to_string(type) + ", unknown here");
        // Tested only after every field has been read, so that the bit position is right for the
        // next symbol.
        if (length == 0)
            return;
        if (length > kMaxFilterBlock)
            Corrupt("a filter block is too large");
        // Keeps the queue sorted and free of overlaps, which lets Read look at the front entry
        // alone. A block may begin exactly where the last one ends.
        if (!filters_.empty() && start < filters_.back().start + filters_.back().length)
            Corrupt("filter blocks overlap");
        if (filters_.size() >= kMaxFilters)
            Corrupt("too many filters");
        filters_.push_back({start, length, rar5::FilterType(type), channels});
    }

    void ApplyFilter(const Filter &f) {
        filtered_.resize(f.length);
        filteredAt_ = 0;
        uint8_t *dst = filtered_.data();
        // Delta reorders bytes and needs a separate input; the other filters work in place. Either
        // way the window keeps the unfiltered bytes, which later matches copy from.
        std::vector<uint8_t> &raw = f.type == rar5::FilterType::kDelta ? scratch_ : filtered_;
        raw.resize(f.length);
        size_t at = size_t(f.start & mask_);
        // The block may wrap around the window's end, so it is gathered in two pieces; the second
        // is empty when it does not wrap.
        size_t first = std::min<size_t>(f.length, winSize_ - at);
        std::memcpy(raw.data(), win_.get() + at, first);
        std::memcpy(raw.data() + first, win_.get(), f.length - first);
        dst = filtered_.data();
        uint32_t fileOffset = uint32_t(f.start - memberStart_);
        switch (f.type) {
        case rar5::FilterType::kDelta:
            rar5::UndoDelta(raw.data(), dst, f.length, f.channels);
            break;
        case rar5::FilterType::kE8:
        case rar5::FilterType::kE8E9:
            rar5::UndoE8(dst, f.length, fileOffset, f.type == rar5::FilterType::kE8E9);
            break;
        case rar5::FilterType::kArm:
            rar5::UndoArm(dst, f.length, fileOffset);
            break;
        }
    }

    void CopyMatch(uint32_t length, uint64_t dist) {
        // Zero occurs when a repeat code picks a history entry that was never filled.
        if (dist == 0 || dist > pos_ || dist > winSize_)
            Corrupt("a match reaches before the start of the data");
        uint8_t *w = win_.get();
        size_t d = size_t(pos_ & mask_), s = size_t((pos_ - dist) & mask_);
        if (d + length <= winSize_ && s + length <= winSize_) {
            if (dist >= 8) {
                // Copy in 8-byte steps; a step never reads what an earlier one wrote, but with
                // the source just ahead (a distance near the window size) its own two ranges
                // can meet: memmove, which compiles to the same load and store.
                uint32_t i = 0;
                for (; i + 8 <= length; i += 8)
                    std::memmove(w + d + i, w + s + i, 8);
                for (; i < length; ++i)
                    w[d + i] = w[s + i];
            } else {
                // A distance below 8 overlaps its own output and must go byte by byte: distance 1
                // with length 5 repeats the last byte five times.
                for (uint32_t i = 0; i < length; ++i)
                    w[d + i] = w[s + i];
            }
        } else {
            for (uint32_t i = 0; i < length; ++i)
                w[(d + i) & mask_] = w[(s + i) & mask_];
        }
        pos_ += length;
    }

    // Decodes until the window is as full as delivery allows; false when this member's blocks
    // are all used up.
    bool DecodeMore() {
        if (memberDone_ || pos_ >= memberEnd_)
            return false;
        // Tested before each symbol, so one match can overshoot by at most kMaxMatch, which is
        // less than kMargin. A 64 KiB window stops 61180 bytes after out_.
        uint64_t stop = out_ + winSize_ - kMargin;
        // No room is left although Read wants more, which happens when a pending filter holds back
        // delivery.
        if (pos_ >= stop)
            Corrupt("a filter block is larger than the window");
        stop = std::min(stop, memberEnd_);
        uint8_t *w = win_.get();
        while (pos_ < stop) {
            if (!haveBlock_ || bits_.Position() >= blockBits_) {
                // The call that finds the end still returns true, even if it added nothing; the
                // next one returns false.
                if (haveBlock_ && lastBlock_) {
                    memberDone_ = true;
                    break;
                }
                ReadBlock();
                continue;
            }
            // Symbols: 0 to 255 literals, 256 a filter, 257 the last match again, 258 to 261 an
            // older distance with a new length, 262 to 305 a length slot followed by a distance.
            unsigned sym = main_.Decode(bits_);
            if (sym < 256) {
                w[pos_ & mask_] = uint8_t(sym);
                ++pos_;
                continue;
            }
            if (sym >= 262) {
                uint32_t length = SlotToLength(sym - 262);
                unsigned slot = dist_.Decode(bits_);
                uint64_t dist = 1;
                unsigned extra = 0;
                if (slot < 4) {
                    dist += slot;
                } else {
                    extra = slot / 2 - 1;
                    dist += uint64_t(2 | (slot & 1)) << extra;
                }
                // From four extra bits on, the lowest four have their own Huffman table and only
                // those above are raw. Slot 10 gives 1 + (2 << 4) = 33, plus 0 to 15.
                if (extra >= 4) {
                    if (extra > 4)
                        dist += bits_.Get(extra - 4) << 4;
                    dist += lowDist_.Decode(bits_);
                } else {
                    dist += bits_.Get(extra);
                }
                // Far matches get a longer length than their slot says: slot length 5 at distance
                // 0x3000 becomes 7. The repeat codes below add no such bonus.
                if (dist > 0x100) {
                    ++length;
                    if (dist > 0x2000) {
                        ++length;
                        if (dist > 0x40000)
                            ++length;
                    }
                }
                oldDist_.Push(dist);
                lastLength_ = length;
                CopyMatch(length, dist);
            } else if (sym == 256) {
                ReadFilter();
            } else if (sym == 257) {
                if (lastLength_ != 0)
                    CopyMatch(lastLength_, oldDist_[0]);
            } else {
                unsigned idx = sym - 258;
                // Moves the chosen distance to the front, so a following 257 repeats this one.
                uint64_t dist = oldDist_.Reuse(idx);
                uint32_t length = SlotToLength(repLength_.Decode(bits_));
                lastLength_ = length;
                CopyMatch(length, dist);
            }
        }
        return true;
    }

    const uint64_t dict_;
    const unsigned distCodes_;
    PackedSource *src_ = nullptr;
    bool started_ = false;

    std::unique_ptr<uint8_t[]> win_;
    size_t winSize_ = 0;
    size_t mask_ = 0;
    uint64_t pos_ = 0; // stream position of the next decoded byte
    uint64_t out_ = 0; // stream position of the next byte to deliver
    uint64_t memberStart_ = 0, memberEnd_ = 0;
    bool memberDone_ = false;

    DistanceHistory<uint64_t> oldDist_;
    uint32_t lastLength_ = 0;
    bool tablesRead_ = false;
    HuffmanTable main_, dist_, lowDist_, repLength_;

    std::vector<uint8_t> block_;
    uint64_t blockBits_ = 0;
    BitReader bits_;
    bool haveBlock_ = false, lastBlock_ = false;

    std::deque<Filter> filters_;
    std::vector<uint8_t> filtered_, scratch_;
    size_t filteredAt_ = 0;
};

} // namespace

uint64_t MaxUnpackWindow() {
    // Worked out once, on the first call; later changes in free memory do not alter it.
    static const uint64_t limit = [] {
        uint64_t avail = 0;
        if (FILE *f = std::fopen("/proc/meminfo", "r")) {
            char line[256];
            unsigned long long kb;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1)
                    avail = uint64_t(kb) * 1024;
            std::fclose(f);
        }
        // Without a MemAvailable line, half of the physical memory is the estimate.
        if (avail == 0)
            avail = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE)) / 2;
        // Three quarters of what is free, and never more than RAR itself allows (64 GiB).
        uint64_t l = avail / 4 * 3;
        // The lower bound wins even when less is free: 200 MiB available still gives 256 MiB,
        // while 8 GiB gives 6 GiB.
        return std::clamp<uint64_t>(l, uint64_t(256) << 20, uint64_t(64) << 30);
    }();
    return limit;
}

std::unique_ptr<Unpacker> MakeUnpacker50(size_t window) {
    return std::make_unique<Unpacker50>(window, false);
}

std::unique_ptr<Unpacker> MakeUnpacker70(size_t window) {
    return std::make_unique<Unpacker50>(window, true);
}

} // namespace rar
