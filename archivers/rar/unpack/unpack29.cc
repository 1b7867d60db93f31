/*
 * Turns the packed bytes of one member at a time into its output. Begin prepares the positions for
 * a member; Read then loops, handing out finished bytes, asking Advance what the decoded window
 * bytes become, and calling Decode when more are needed. Decode opens a block through ReadTables
 * and runs DecodeLz or DecodePpm, which write to a circular window indexed by ever-growing
 * positions under a mask. Filter records met on the way wait in a pending list until their block
 * is decoded, and ApplyFilter then runs them on a copy. The window, tables, model and match
 * history carry over to a following solid member, so a member must be read to its end before a
 * solid one begins.
 */
#include "unpack29.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kit_entry.h"

namespace rar {
namespace {

constexpr uint32_t kMaxMatch = 300;  // longest single copy (PPMd's is 255 + 32) with margin
constexpr uint64_t kChunk = 1 << 18; // decoded per step before output is handed out
constexpr size_t kPpmOverrun = 8;    // coder bytes past the end tolerated before it is an error

// Base and extra-bit count per length slot: slot 9 has base 10 and one extra bit, so it covers 10
// and 11, and slot 10 starts at 12. Callers add 3 or 2 to the result.
constexpr uint8_t kLBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t kSDBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kSDBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Built at compile time: each slot starts where the previous one's range ends. Slots 0 to 3 are
// the distances 0 to 3, slot 4 has base 4 and one bit, slot 5 base 6, slot 6 base 8 and two bits.
// The counts add up to 60 slots, whose ranges together span exactly 4 MiB, the same as kMaxWindow.
struct DistTable {
    uint32_t base[60];
    uint8_t bits[60];
    constexpr DistTable() : base(), bits() {
        // How many distance slots have 0, 1, 2 ... 18 extra bits.
        const uint8_t counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
        uint32_t dist = 0;
        unsigned slot = 0;
        for (unsigned b = 0; b < 19; b++)
            for (unsigned j = 0; j < counts[b]; j++, slot++) {
                base[slot] = dist;
                bits[slot] = uint8_t(b);
                dist += 1u << b;
            }
    }
};
constexpr DistTable kDist;

[[noreturn]] void Corrupt(const std::string &why) {
    throw kit::KitError(kit::kCorruptArchive, "RAR 2.9 data: " + why);
}

} // namespace

std::unique_ptr<Unpacker> MakeUnpacker29(size_t window) {
    return std::make_unique<Unpack29>(window);
}

namespace {
// Doubles from the minimum so that the size is a power of two, which mask_ relies on. A declared
// 600 KiB gives 1 MiB; anything above 4 MiB gets 4 MiB.
size_t WindowFor(size_t declared) {
    size_t w = Unpack29::kMinWindow;
    while (w < declared && w < Unpack29::kMaxWindow)
        w <<= 1;
    return w;
}
} // namespace

// The initialisers depend on each other in the order the members are declared. The window is not
// cleared: Copy's distance check is what keeps matches away from bytes that were never written.
Unpack29::Unpack29(size_t window)
    : windowSize_(WindowFor(window)), mask_(windowSize_ - 1), window_(new uint8_t[windowSize_]) {}

void Unpack29::Truncated() const {
    Corrupt("the packed data ends before the member does");
}

// Forgets everything a solid member would inherit. unp_ is not rewound; moving streamStart_ up to
// it is enough to put the older window content out of reach of matches.
void Unpack29::ResetStream() {
    std::memset(oldTable_, 0, sizeof oldTable_);
    lzTablesRead_ = blockOpen_ = false;
    oldDist_.Clear();
    lastLength_ = 0;
    prevLowDist_ = lowDistRepeat_ = 0;
    ppmBlock_ = false;
    escChar_ = 2;
    ppm_.Invalidate();
    filters_.Reset();
    streamStart_ = unp_;
    broken_ = false;
}

void Unpack29::Begin(PackedSource &src, uint64_t unpackedSize, bool solid) {
    // A solid member needs the history of the whole previous member, so one that failed or was
    // only partly read rules it out.
    if (solid && started_ && (broken_ || memberOut_ < memberSize_))
        Corrupt("a solid member follows one that could not be decoded");
    if (!solid || !started_)
        ResetStream();
    started_ = true;
    // With LZ tables carried over, decoding goes straight on to symbols; otherwise Decode reads a
    // block header first.
    blockOpen_ = lzTablesRead_;
    in_.Reset(&src);
    // Bytes decoded beyond the previous member's end are not output, but they stay in the window
    // as match history.
    memberStart_ = consumed_ = ready_ = unp_;
    memberSize_ = unpackedSize;
    memberOut_ = 0;
    filtered_ = nullptr;
    filteredLeft_ = 0;
    streamEnded_ = false;
    filters_.ClearPending();
    // An empty member may never be read from, yet its data can still matter to the next solid
    // member.
    if (unpackedSize == 0)
        Drain();
}

// Returns fewer than n bytes only when the member is complete; data that ends early throws. Each
// pass tries the cheapest source first: filter output, then plain window bytes, then Advance, then
// more decoding.
size_t Unpack29::Read(uint8_t *out, size_t n) {
    size_t done = 0;
    try {
        while (done < n && memberOut_ < memberSize_) {
            size_t want = size_t(std::min<uint64_t>(n - done, memberSize_ - memberOut_));
            if (filteredLeft_ > 0) {
                size_t k = std::min(want, filteredLeft_);
                std::memcpy(out + done, filtered_, k);
                filtered_ += k;
                filteredLeft_ -= k;
                done += k;
                memberOut_ += k;
                continue;
            }
            if (consumed_ < ready_) {
                size_t k = size_t(std::min<uint64_t>(want, ready_ - consumed_));
                size_t at = size_t(consumed_ & mask_);
                // The ready bytes may wrap round the end of the window, so they are copied in two
                // parts, the second often empty.
                size_t first = std::min(k, windowSize_ - at);
                std::memcpy(out + done, window_.get() + at, first);
                std::memcpy(out + done + first, window_.get(), k - first);
                consumed_ += k;
                done += k;
                memberOut_ += k;
                continue;
            }
            if (Advance())
                continue;
            if (streamEnded_)
                Corrupt("the data ends before the member's size");
            // The second bound keeps undelivered bytes from being overwritten. Decoding may
            // overshoot its stop by one match, hence the kMaxMatch margin: a 512 KiB window lets
            // unp_ start a copy only below consumed_ + 523988.
            Decode(std::min(unp_ + kChunk, consumed_ + windowSize_ - kMaxMatch));
        }
        if (memberOut_ == memberSize_ && n > 0 && !streamEnded_)
            Drain();
    } catch (...) {
        // Whatever was thrown, the state may be half updated, so Begin must refuse a solid
        // successor.
        broken_ = true;
        throw;
    }
    return done;
}

// Decides what the window bytes from consumed_ on become: plain output up to the next filter's
// block, or that filter's output once its whole block is decoded. False: decode more first.
bool Unpack29::Advance() {
    auto &pending = filters_.pending;
    for (size_t i = 0; i < pending.size();) {
        const PendingFilter &f = pending[i];
        if (f.start < consumed_ || f.size == 0) { // its block is behind us: never applies
            pending.erase(pending.begin() + ptrdiff_t(i));
            continue;
        }
        // Nothing of this block is decoded yet, so it does not hold back the plain bytes before
        // unp_.
        if (f.start >= unp_) {
            i++;
            continue;
        }
        // With consumed_ 1000, unp_ 5000 and a filter on 3000 to 7000, the first call releases
        // 1000 to 3000 as plain output. The next finds the block incomplete and returns false
        // until unp_ reaches 7000.
        if (f.start > consumed_) {
            ready_ = f.start;
            return true;
        }
        if (f.start + f.size > unp_)
            return false;
        ApplyFilter(i);
        return true;
    }
    ready_ = unp_;
    return ready_ > consumed_;
}

// Filters work on a copy because later matches must still see the unfiltered bytes in the window.
void Unpack29::ApplyFilter(size_t index) {
    auto &pending = filters_.pending;
    // Taken by value, since the erase below would leave a reference pointing at another entry or
    // past the end.
    PendingFilter f = pending[index];
    if (f.size > kVmMemory)
        Corrupt("a filter block larger than the filter memory");
    if (!filterMem_)
        filterMem_.reset(new uint8_t[kVmMemory + 64]()); // the filters read a little past a block
    uint8_t *mem = filterMem_.get();
    size_t at = size_t(f.start & mask_);
    size_t first = std::min<size_t>(f.size, windowSize_ - at);
    std::memcpy(mem, window_.get() + at, first);
    std::memcpy(mem + first, window_.get(), f.size - first);
    const uint8_t *result = RunVmFilter(f.type, mem, f.size, f.r, uint32_t(f.start - memberStart_));
    pending.erase(pending.begin() + ptrdiff_t(index));
    // Further filters on the same block run on this one's output.
    while (index < pending.size() && pending[index].start == f.start &&
           pending[index].size == f.size) {
        PendingFilter g = pending[index];
        // The next filter expects its input at the start of mem; the previous result may overlap
        // that place, so memmove is used.
        if (result != mem)
            std::memmove(mem, result, f.size);
        result = RunVmFilter(g.type, mem, g.size, g.r, uint32_t(g.start - memberStart_));
        pending.erase(pending.begin() + ptrdiff_t(index));
    }
    filtered_ = result;
    filteredLeft_ = f.size;
    // The block counts as consumed before its bytes are delivered. Read empties filtered_ before
    // it calls Advance again, so no other filter overwrites the buffer meanwhile.
    consumed_ = ready_ = f.start + f.size;
}

// After the member's last byte: the rest of its data may still hold the end-of-member code that
// tells whether the next solid member starts with new tables. An archiver writes nothing else
// there, so more than a little output means the data is damaged: a solid member cannot follow.
void Unpack29::Drain() {
    constexpr uint64_t kDrainLimit = 4096;
    if (in_.Empty()) { // nothing was sent for it (an empty member): the stream is as it was
        streamEnded_ = true;
        return;
    }
    // While this is set, running out of input ends the stream instead of throwing.
    draining_ = true;
    consumed_ = ready_ = unp_;
    filters_.ClearPending();
    try {
        Decode(unp_ + kDrainLimit);
        // The limit was reached without an end marker. This member's output is already complete,
        // so the failure is only recorded for a solid successor, as are the exceptions below.
        if (!streamEnded_)
            broken_ = true;
    } catch (const kit::KitError &) {
        broken_ = true;
    } catch (const std::bad_alloc &) {
        broken_ = true;
    }
    streamEnded_ = true;
    draining_ = false;
    filters_.ClearPending();
    consumed_ = ready_ = unp_;
}

void Unpack29::Decode(uint64_t stop) {
    if (!blockOpen_) {
        if (draining_ && in_.AtEnd()) {
            streamEnded_ = true;
            return;
        }
        ReadTables();
    }
    // The block decoders return true at the stop position or after a new block header, so the kind
    // of block is looked up again on each pass; false means the member's data has ended.
    while (unp_ < stop && !streamEnded_) {
        if (ppmBlock_ ? !DecodePpm(stop) : !DecodeLz(stop))
            return;
    }
}

void Unpack29::Copy(uint32_t length, uint32_t distance) {
    // The distance must stay within both the bytes decoded since the stream began and the window.
    if (distance == 0 || distance > unp_ - streamStart_ || distance > windowSize_)
        Corrupt(distance > windowSize_ ? "a match reaches beyond the dictionary"
                                       : "a match reaches before the start of the data");
    uint8_t *w = window_.get();
    size_t dst = size_t(unp_ & mask_), src = size_t((unp_ - distance) & mask_);
    unp_ += length;
    if (dst + length <= windowSize_ && src + length <= windowSize_) {
        if (distance >= length) {
            // A distance near the window size puts the source just ahead of the destination,
            // in reach of it: memmove copies forward there, as the byte loop does.
            std::memmove(w + dst, w + src, length);
        } else {
            // The source overlaps the bytes being written, so the copy must go forward byte by
            // byte: distance 1 and length 5 repeats the last byte five times.
            for (uint32_t i = 0; i < length; i++)
                w[dst + i] = w[src + i];
        }
        return;
    }
    // One of the ranges wraps round the window's end, so both indexes are masked at every byte.
    for (uint32_t i = 0; i < length; i++) {
        w[dst] = w[src];
        dst = (dst + 1) & mask_;
        src = (src + 1) & mask_;
    }
}

void Unpack29::ReadTables() {
    in_.AlignByte();
    if (!in_.Ensure())
        Truncated();
    // Only peeked at: for a PPMd block, StartPpm reads the same first byte again as its flags.
    uint32_t field = in_.Peek16();
    if (field & 0x8000) {
        StartPpm();
        return;
    }
    ppmBlock_ = false;
    prevLowDist_ = lowDistRepeat_ = 0;
    // The lengths below are sent as differences from the previous table; without this bit they
    // start from zero.
    if (!(field & 0x4000))
        std::memset(oldTable_, 0, sizeof oldTable_);
    in_.Skip(2);
    uint8_t bitLengths[kBC];
    // The Ensure above covers this whole loop: at most 22 bytes are used, counting the two of the
    // header.
    for (unsigned i = 0; i < kBC; i++) {
        unsigned len = in_.Bits(4);
        // 15 is an escape: followed by 0 it means length 15, followed by 3 it means five zero
        // lengths. The i-- makes up for the loop's own increment.
        if (len == 15) {
            unsigned zeros = in_.Bits(4);
            if (zeros == 0) {
                bitLengths[i] = 15;
            } else {
                for (zeros += 2; zeros > 0 && i < kBC; zeros--)
                    bitLengths[i++] = 0;
                i--;
            }
        } else {
            bitLengths[i] = uint8_t(len);
        }
    }
    bitLen_.Build(bitLengths, kBC, 7);
    uint8_t table[kTableSize];
    for (unsigned i = 0; i < kTableSize;) {
        if (!in_.Ensure())
            Truncated();
        unsigned sym = bitLen_.Decode(in_);
        if (sym < 16) {
            // The sum wraps at 16: an old length of 14 and a symbol of 3 give 1.
            table[i] = uint8_t((sym + oldTable_[i]) & 15);
            i++;
        } else if (sym < 18) {
            // Symbol 16 repeats the previous length 3 to 10 times, 17 does so 11 to 138 times; 18
            // and 19 use the same counts for zeros. Runs are cut off at the table's end.
            unsigned count = sym == 16 ? in_.Bits(3) + 3 : in_.Bits(7) + 11;
            if (i == 0)
                Corrupt("a table starts by repeating a length");
            for (; count > 0 && i < kTableSize; count--, i++)
                table[i] = table[i - 1];
        } else {
            unsigned count = sym == 18 ? in_.Bits(3) + 3 : in_.Bits(7) + 11;
            for (; count > 0 && i < kTableSize; count--)
                table[i++] = 0;
        }
    }
    // Checks that the last symbols did not use padding bits before the tables are accepted.
    if (!in_.Ensure())
        Truncated();
    main_.Build(table, kNC, 10);
    dist_.Build(table + kNC, kDC, 8);
    lowDist_.Build(table + kNC + kDC, kLDC, 7);
    rep_.Build(table + kNC + kDC + kLDC, kRC, 7);
    std::memcpy(oldTable_, table, sizeof table);
    lzTablesRead_ = blockOpen_ = true;
}

void Unpack29::StartPpm() {
    unsigned flags = in_.Byte();
    const bool reset = flags & 0x20;
    unsigned memoryMb = reset ? in_.Byte() : 0;
    if (!reset && !ppm_.Ready())
        Corrupt("a PPMd block continues a model that was never started");
    if (flags & 0x40)
        escChar_ = in_.Byte();
    ppm_.StartCoder(&in_);
    if (reset) {
        // Orders above 16 go up in steps of three: low bits of 19 give 20, which becomes 16 + 4 *
        // 3 = 28.
        int order = int(flags & 0x1f) + 1;
        if (order > 16)
            order = 16 + (order - 16) * 3;
        if (order == 1)
            Corrupt("PPMd order 1");
        // The byte counts from one, so 0 means 1 MiB and 255 means 256 MiB, exactly
        // kMaxPpmdMemory.
        uint32_t memory = (memoryMb + 1) << 20;
#ifdef RAR29_FUZZ_PPMD_MEMORY
        memory = std::min<uint32_t>(memory, RAR29_FUZZ_PPMD_MEMORY); // small models run faster
#endif
        if (memory > kMaxPpmdMemory)
            throw kit::KitError(kit::kUnsupportedFormat, "RAR 2.9 data: PPMd model too large");
        if (!ppm_.Start(order, memory))
            throw kit::KitError(kit::kUnsupportedFormat,
                                "RAR 2.9 data: not enough memory for the PPMd model");
    }
    if (in_.Overrun() > kPpmOverrun)
        Truncated();
    ppmBlock_ = true;
    blockOpen_ = true;
}

int Unpack29::PpmByte() {
    int c = ppm_.DecodeChar();
    if (c < 0)
        Corrupt("PPMd data the model cannot decode");
    if (in_.Overrun() > kPpmOverrun)
        Truncated();
    return c;
}

bool Unpack29::DecodePpm(uint64_t stop) {
    while (unp_ < stop) {
        if (draining_ && in_.Overrun() > 0) {
            streamEnded_ = true;
            return false;
        }
        int c = PpmByte();
        if (c == escChar_) {
            int next = PpmByte();
            switch (next) {
            case 0: // back to LZ (or a new PPMd block)
                // The new block may be of either kind, so control goes back to Decode to choose
                // the decoder.
                ReadTables();
                return true;
            case 2: // end of the member
                streamEnded_ = true;
                return false;
            case 3:
                ReadFilterPpm();
                continue;
            case 4: {
                uint32_t distance = 0;
                // Three bytes, highest first: 0, 1, 0 and then 5 copy 37 bytes from distance 258.
                for (int i = 0; i < 3; i++)
                    distance = distance << 8 | uint32_t(PpmByte());
                uint32_t length = uint32_t(PpmByte());
                Copy(length + 32, distance + 2);
                continue;
            }
            case 5:
                Copy(uint32_t(PpmByte()) + 4, 1);
                continue;
            default: // 1: the escape byte itself
                break;
            }
        }
        // After an escape with a code not handled above, c still holds the escape byte and is
        // written as a literal.
        window_[unp_ & mask_] = uint8_t(c);
        unp_++;
    }
    return true;
}

bool Unpack29::DecodeLz(uint64_t stop) {
    uint8_t *w = window_.get();
    while (unp_ < stop) {
        if (!in_.Ensure() || (draining_ && in_.AtEnd())) {
            if (draining_) {
                streamEnded_ = true;
                return false;
            }
            Truncated();
        }
        unsigned sym = main_.Decode(in_);
        if (sym < 256) {
            w[unp_ & mask_] = uint8_t(sym);
            unp_++;
            continue;
        }
        if (sym >= 271) {
            sym -= 271;
            uint32_t length = kLBase[sym] + 3u;
            if (kLBits[sym])
                length += in_.Bits(kLBits[sym]);
            unsigned ds = dist_.Decode(in_);
            uint32_t distance = kDist.base[ds] + 1;
            unsigned bits = kDist.bits[ds];
            if (bits > 0) {
                // From slot 10 on there are at least four extra bits, and the lowest four have
                // their own Huffman code. Slot 12 has base 64 and five bits: a high bit of 1 and a
                // low value of 7 give 65 + 16 + 7 = 88.
                if (ds > 9) {
                    if (bits > 4)
                        distance += in_.Bits(bits - 4) << 4;
                    if (lowDistRepeat_ > 0) {
                        lowDistRepeat_--;
                        distance += prevLowDist_;
                    } else {
                        unsigned low = lowDist_.Decode(in_);
                        // 16 reuses the previous low value for this distance and the next 15.
                        if (low == 16) {
                            lowDistRepeat_ = 15;
                            distance += prevLowDist_;
                        } else {
                            distance += low;
                            prevLowDist_ = low;
                        }
                    }
                } else {
                    distance += in_.Bits(bits);
                }
            }
            // Far matches are longer than coded: one byte from 0x2000 on, two from 0x40000 on.
            if (distance >= 0x2000) {
                length++;
                if (distance >= 0x40000)
                    length++;
            }
            oldDist_.Push(distance);
            lastLength_ = length;
            Copy(length, distance);
            continue;
        }
        if (sym == 256) { // end of block: a new table follows, or the member ends
            uint32_t field = in_.Peek16();
            bool newFile, newTable;
            // A 1 bit means new tables within the same member. Otherwise the member ends, and the
            // second bit tells whether the next solid member brings new tables; Begin picks that
            // up from lzTablesRead_.
            if (field & 0x8000) {
                newTable = true;
                newFile = false;
                in_.Skip(1);
            } else {
                newFile = true;
                newTable = (field & 0x4000) != 0;
                in_.Skip(2);
            }
            lzTablesRead_ = !newTable;
            if (newFile) {
                streamEnded_ = true;
                return false;
            }
            ReadTables();
            return true;
        }
        if (sym == 257) {
            ReadFilterLz();
            continue;
        }
        if (sym == 258) {
            // Repeats the last match in full; before any match has been decoded it does nothing.
            if (lastLength_ != 0)
                Copy(lastLength_, oldDist_[0]);
            continue;
        }
        if (sym < 263) {
            unsigned idx = sym - 259;
            uint32_t distance = oldDist_.Reuse(idx);
            unsigned ls = rep_.Decode(in_);
            // The base is 2 here, not 3, and far distances do not lengthen the match.
            uint32_t length = kLBase[ls] + 2u;
            if (kLBits[ls])
                length += in_.Bits(kLBits[ls]);
            lastLength_ = length;
            Copy(length, distance);
            continue;
        }
        sym -= 263; // 263..270: short distances of length 2
        // Symbol 264 has base 4 and two bits, so it covers distances 5 to 8; the longest reachable
        // is 256.
        uint32_t distance = kSDBase[sym] + 1u;
        if (kSDBits[sym])
            distance += in_.Bits(kSDBits[sym]);
        oldDist_.Push(distance);
        lastLength_ = 2;
        Copy(2, distance);
    }
    return true;
}

void Unpack29::ReadFilterLz() {
    unsigned first = in_.Bits(8);
    // The low three bits give 1 to 6 directly; 6 means a byte plus 7 follows, and 7 means a 16-bit
    // length, the only form that can be zero. At most 65535 bytes follow, which fits code.
    size_t length = (first & 7) + 1;
    if (length == 7)
        length = in_.Bits(8) + 7;
    else if (length == 8)
        length = in_.Bits(16);
    if (length == 0)
        Corrupt("an empty filter record");
    uint8_t code[0x10000];
    for (size_t i = 0; i < length; i++) {
        if (!in_.Ensure())
            Truncated();
        code[i] = uint8_t(in_.Bits(8));
    }
    filters_.Add(uint8_t(first), code, length, unp_);
}

void Unpack29::ReadFilterPpm() {
    unsigned first = unsigned(PpmByte());
    size_t length = (first & 7) + 1;
    if (length == 7) {
        length = unsigned(PpmByte()) + 7;
    } else if (length == 8) {
        // Read in a statement of its own, because the operands of one expression could be
        // evaluated in either order.
        unsigned hi = unsigned(PpmByte());
        length = hi << 8 | unsigned(PpmByte());
    }
    if (length == 0)
        Corrupt("an empty filter record");
    uint8_t code[0x10000];
    for (size_t i = 0; i < length; i++)
        code[i] = uint8_t(PpmByte());
    filters_.Add(uint8_t(first), code, length, unp_);
}

} // namespace rar
