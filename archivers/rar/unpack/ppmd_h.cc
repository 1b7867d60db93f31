/*
 * Decodes bytes with an adaptive context model driven by a range coder. DecodeChar looks for the
 * next symbol in the current context, escapes to shorter contexts through their suffix links until
 * one has it, then lets UpdateModel learn it. Contexts, symbol states and the recent text share
 * one heap and refer to each other by 32-bit offsets, with 0 as null. When an update fails,
 * usually for lack of heap, the model is rebuilt from nothing and decoding goes on. Start must
 * succeed and StartCoder must supply the input before the first DecodeChar.
 */
#include "ppmd_h.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rar {
namespace {

constexpr unsigned kMaxFreq = 124;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = 14;
constexpr unsigned kInterval = 1u << 7;
constexpr unsigned kBinScale = 1u << kTotBits;
// Normalize shifts a byte out once low and high agree above kTop, and keeps the range from staying
// below kBot.
constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
// Indexed by the top four bits of a 14-bit binary probability; the less likely the symbol was, the
// larger the escape weight left in initEsc_.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr size_t kSlack = 64; // after the sentinel unit: room for one state written past an array

uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void Store32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

} // namespace

// The sum is kept scaled by 2^shift, so the first Mean gives back value: Init(10) stores 80 with
// shift 3, and 80 >> 3 is 10.
void PpmdH::See2::Init(unsigned value) {
    shift = kPeriodBits - 4;
    summ = uint16_t(value << shift);
    count = 4;
}

// Takes the mean out of the sum; DecodeSymbol2 adds the whole scale back only when an escape
// really happens, so the estimate falls while symbols are found. A mean of 0 is returned as 1 so
// that an escape keeps some range.
unsigned PpmdH::See2::Mean() {
    unsigned r = summ >> shift;
    summ = uint16_t(summ - r);
    return r + (r == 0);
}

// Slows adaptation as evidence grows: doubling the sum along with the shift leaves the mean
// unchanged. The steps come after 4, 24, 48 and 96 updates, then shift reaches kPeriodBits and
// stays there.
void PpmdH::See2::Update() {
    if (shift < kPeriodBits && --count == 0) {
        summ = uint16_t(summ + summ);
        count = uint8_t(3u << shift++);
    }
}

// Builds the fixed lookup tables. Block sizes run 1 to 4 by one, 6 to 12 by two, 15 to 24 by
// three, then from 28 by four; the allocator relies on the gaps never exceeding four units.
PpmdH::PpmdH() {
    unsigned i = 0, k = 1;
    for (; i < 4; i++, k += 1)
        index2Units_[i] = uint8_t(k);
    for (k++; i < 8; i++, k += 2)
        index2Units_[i] = uint8_t(k);
    for (k++; i < 12; i++, k += 3)
        index2Units_[i] = uint8_t(k);
    for (k++; i < kIndexes; i++, k += 4)
        index2Units_[i] = uint8_t(k);
    // Entry n holds the smallest size class with room for n + 1 units: 5 units give index 4, a
    // block of 6.
    for (unsigned n = 0, j = 0; n < 128; n++) {
        j += index2Units_[j] < n + 1;
        units2Index_[n] = uint8_t(j);
    }
    ns2BsIndex_[0] = 0;
    ns2BsIndex_[1] = 2;
    std::memset(ns2BsIndex_ + 2, 4, 9);
    std::memset(ns2BsIndex_ + 11, 6, 256 - 11);
    for (i = 0; i < 3; i++)
        ns2Index_[i] = uint8_t(i);
    // Runs of equal values grow by one each time: 3 once, 4 twice, 5 three times. Entry 255 ends
    // up as 24, the last of the 25 rows of see2_.
    for (unsigned m = i, step = 1, left = 1; i < 256; i++) {
        ns2Index_[i] = uint8_t(m);
        if (--left == 0) {
            left = ++step;
            m++;
        }
    }
    std::memset(hb2Flag_, 0, 0x40);
    std::memset(hb2Flag_ + 0x40, 8, 0x100 - 0x40);
    // With shift at kPeriodBits, Update leaves this one alone; it stands in for contexts that hold
    // all 256 symbols.
    dummySee2_.summ = 0;
    dummySee2_.shift = kPeriodBits;
    dummySee2_.count = 0;
}

PpmdH::~PpmdH() = default;

// The heap is kept when the size is unchanged, but the model is always reset. ready_ stays false
// if the allocation fails, so DecodeChar then returns -1. The extra unit past size_ is the list
// head for GlueFreeBlocks.
bool PpmdH::Start(int maxOrder, uint32_t memory) {
    ready_ = false;
    if (!heap_ || memory != size_) {
        heapOwner_.reset();
        heap_ = nullptr;
        size_ = 0;
        auto *p = static_cast<uint8_t *>(std::calloc(size_t(memory) + kUnit + kSlack, 1));
        if (!p)
            return false;
        heapOwner_.reset(p);
        heap_ = p;
        size_ = memory;
    }
    maxOrder_ = maxOrder;
    escCount_ = 1;
    RestartModel();
    ready_ = true;
    return true;
}

// Loads the first four code bytes. The model is left as it is, so a new coded stream can continue
// with what was learned before.
void PpmdH::StartCoder(BitInput29 *in) {
    in_ = in;
    low_ = code_ = 0;
    range_ = 0xffffffff;
    for (int i = 0; i < 4; i++)
        code_ = code_ << 8 | in_->Byte();
}

// ---- allocator ----

void PpmdH::InitAllocator() {
    std::memset(freeList_, 0, sizeof freeList_);
    text_ = 0;
    // The lower eighth or so takes text growing upward; the rest, in whole units, is for blocks.
    // In that part loUnit_ rises for state arrays and hiUnit_ falls for contexts until they meet.
    // Offset 0 lies in the text, which is why it can serve as null.
    uint32_t size2 = kUnit * (size_ / 8 / kUnit * 7);
    uint32_t size1 = size_ - size2;
    unitsStart_ = loUnit_ = size1;
    hiUnit_ = size_;
    glueCount_ = 0;
}

// The link to the next free block overwrites the first four bytes of this one, so anything still
// wanted from it must be copied out first.
void PpmdH::InsertNode(uint32_t p, unsigned index) {
    Store32(At(p), freeList_[index]);
    freeList_[index] = p;
}

uint32_t PpmdH::RemoveNode(unsigned index) {
    uint32_t p = freeList_[index];
    freeList_[index] = Load32(At(p));
    return p;
}

// Keeps the front of the block and frees the tail, in two pieces if its size is no class. Cutting
// 12 units to 1 leaves 11, freed as 10 and 1. The old class must be larger than the new one.
void PpmdH::SplitBlock(uint32_t p, unsigned oldIndex, unsigned newIndex) {
    unsigned diff = index2Units_[oldIndex] - index2Units_[newIndex];
    uint32_t q = p + kUnit * index2Units_[newIndex];
    unsigned i = units2Index_[diff - 1];
    if (index2Units_[i] != diff) {
        InsertNode(q, --i);
        q += kUnit * index2Units_[i];
        diff -= index2Units_[i];
    }
    InsertNode(q, units2Index_[diff - 1]);
}

void PpmdH::GlueFreeBlocks() {
    // All free blocks in one list (the unit after the heap is its head), then each absorbs the
    // free blocks right after it, then they go back to the lists cut to list sizes.
    const uint32_t head = size_;
    FreeBlock *h = Blk(head);
    // Any stamp other than 0xffff stops merging, so the last block of the heap cannot grow past
    // its end.
    h->stamp = 1;
    h->nu = 0;
    h->next = h->prev = head;
    // The unused gap may still hold old bytes that look like a free mark; clearing the stamp stops
    // a block that ends there.
    if (loUnit_ != hiUnit_)
        Blk(loUnit_)->stamp = 0;
    for (unsigned i = 0; i < kIndexes; i++)
        while (freeList_[i]) {
            uint32_t p = RemoveNode(i);
            FreeBlock *b = Blk(p);
            b->next = h->next;
            b->prev = head;
            Blk(h->next)->prev = p;
            h->next = p;
            b->stamp = 0xffff;
            b->nu = index2Units_[i];
        }
    for (uint32_t p = h->next; p != head; p = Blk(p)->next) {
        FreeBlock *b = Blk(p);
        for (;;) {
            uint32_t q = p + kUnit * b->nu;
            FreeBlock *n = Blk(q);
            if (n->stamp != 0xffff || unsigned(b->nu) + n->nu >= 0x10000)
                break;
            // The absorbed block may sit anywhere in the ring, before or after p, hence the double
            // links.
            Blk(n->prev)->next = n->next;
            Blk(n->next)->prev = n->prev;
            b->nu = uint16_t(b->nu + n->nu);
        }
    }
    for (uint32_t p = h->next; p != head;) {
        // Both fields are read before InsertNode writes its link over the block.
        uint32_t next = Blk(p)->next;
        unsigned nu = Blk(p)->nu;
        // A run of 303 units becomes two blocks of 128 and 47 left over; 47 is no class, so it is
        // split into 44 and 3. The remainder is 1 to 3 units, whose list index is its size less
        // one.
        for (; nu > 128; nu -= 128, p += 128 * kUnit)
            InsertNode(p, kIndexes - 1);
        unsigned i = units2Index_[nu - 1];
        if (index2Units_[i] != nu) {
            unsigned k = nu - index2Units_[--i];
            InsertNode(p + kUnit * (nu - k), k - 1);
        }
        InsertNode(p, i);
        p = next;
    }
}

// Last resort of both allocators: merge free blocks, then split a larger one, then take space from
// below unitsStart_. Merging is costly, so it is repeated only after 255 requests have found no
// larger block. Returns 0 when the text leaves no room.
uint32_t PpmdH::AllocUnitsRare(unsigned index) {
    if (glueCount_ == 0) {
        glueCount_ = 255;
        GlueFreeBlocks();
        if (freeList_[index])
            return RemoveNode(index);
    }
    unsigned i = index;
    do {
        if (++i == kIndexes) {
            glueCount_--;
            uint32_t bytes = kUnit * index2Units_[index];
            // The strict comparison leaves at least one byte between text and units, which
            // UpdateModel needs for its next text write.
            if (int64_t(unitsStart_) - int64_t(text_) > int64_t(bytes)) {
                unitsStart_ -= bytes;
                return unitsStart_;
            }
            return 0;
        }
    } while (!freeList_[i]);
    uint32_t p = RemoveNode(i);
    SplitBlock(p, i, index);
    return p;
}

uint32_t PpmdH::AllocUnits(unsigned nu) {
    unsigned index = units2Index_[nu - 1];
    if (freeList_[index])
        return RemoveNode(index);
    uint32_t bytes = kUnit * index2Units_[index];
    if (hiUnit_ - loUnit_ >= bytes) {
        uint32_t p = loUnit_;
        loUnit_ += bytes;
        return p;
    }
    return AllocUnitsRare(index);
}

uint32_t PpmdH::AllocContext() {
    if (hiUnit_ != loUnit_)
        return hiUnit_ -= kUnit;
    if (freeList_[0])
        return RemoveNode(0);
    return AllocUnitsRare(0);
}

// Grows an array by one unit. From 5 to 6 units it stays put, as both use a 6-unit block; from 4
// to 5 it moves and the old block is freed after the copy. On 0 the old block is untouched.
uint32_t PpmdH::ExpandUnits(uint32_t old, unsigned oldNu) {
    if (oldNu >= 128)
        return 0;
    unsigned i0 = units2Index_[oldNu - 1], i1 = units2Index_[oldNu];
    if (i0 == i1)
        return old;
    uint32_t p = AllocUnits(oldNu + 1);
    if (p) {
        std::memcpy(At(p), At(old), size_t{kUnit} * oldNu);
        InsertNode(old, i0);
    }
    return p;
}

// Prefers moving into a free block of the right size, which keeps the larger one whole; otherwise
// the tail is cut off in place. The caller must use the returned offset.
uint32_t PpmdH::ShrinkUnits(uint32_t old, unsigned oldNu, unsigned newNu) {
    unsigned i0 = units2Index_[oldNu - 1], i1 = units2Index_[newNu - 1];
    if (i0 == i1)
        return old;
    if (freeList_[i1]) {
        uint32_t p = RemoveNode(i1);
        std::memcpy(At(p), At(old), size_t{kUnit} * newNu);
        InsertNode(old, i0);
        return p;
    }
    SplitBlock(old, i0, i1);
    return old;
}

// ---- model ----

bool PpmdH::Valid(uint32_t off) const {
    // Checks a link before it is followed. Offsets up to text_ are text positions, not contexts,
    // and this also rejects 0. The sums are 64-bit so that a large offset cannot wrap round.
    if (off <= text_ || uint64_t(off) + kUnit > size_)
        return false;
    const Context *c = Ctx(off);
    if (c->numStats == 1)
        return true;
    return c->numStats != 0 && c->numStats <= 256 && c->stats > text_ &&
           uint64_t(c->stats) + uint64_t{6} * c->numStats <= size_;
}

// A symbol is masked when its entry equals escCount_, so raising the counter unmasks everything at
// once. The table needs clearing only when the counter comes back to 0.
void PpmdH::ClearMask() {
    escCount_ = 1;
    std::memset(charMask_, 0, sizeof charMask_);
}

// Leaves one context with all 256 symbols at frequency 1; its total of 257 gives the escape a
// share of 1. No state has a successor yet.
void PpmdH::RestartModel() {
    std::memset(charMask_, 0, sizeof charMask_);
    InitAllocator();
    initRL_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
    minContext_ = maxContext_ = AllocContext();
    Context *c = Ctx(minContext_);
    c->suffix = 0;
    orderFall_ = maxOrder_;
    c->numStats = 256;
    c->summFreq = 257;
    c->stats = AllocUnits(256 / 2);
    foundState_ = St(c->stats);
    runLength_ = initRL_;
    prevSuccess_ = 0;
    for (unsigned i = 0; i < 256; i++) {
        State *s = St(c->stats) + i;
        s->symbol = uint8_t(i);
        s->freq = 1;
        s->successor = 0;
    }
    // The start value is the chance of a hit out of 16384, rising with the frequency: in the first
    // column, 8594 for frequency 1 and 16264 for frequency 128.
    for (unsigned i = 0; i < 128; i++)
        for (unsigned k = 0; k < 8; k++)
            for (unsigned m = 0; m < 64; m += 8)
                binSumm_[i][k + m] = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
    for (unsigned i = 0; i < 25; i++)
        for (unsigned k = 0; k < 16; k++)
            see2_[i][k].Init(5 * i + 10);
}

// Halves the frequencies so that they fit a byte and recent symbols weigh more. The found state is
// first rotated to the front, keeping the order of the others.
void PpmdH::Rescale(Context *c) {
    const int oldNs = c->numStats;
    int i = oldNs - 1;
    State *stats = St(c->stats);
    State *p = foundState_;
    for (; p != stats; p--)
        std::swap(p[0], p[-1]);
    stats->freq = uint8_t(stats->freq + 4);
    c->summFreq = uint16_t(c->summFreq + 4);
    int escFreq = c->summFreq - p->freq;
    // With orderFall_ at 0 the halving rounds down, so states of frequency 1 drop to 0 and are
    // removed below; otherwise they round up and survive.
    const int adder = orderFall_ != 0;
    p->freq = uint8_t((p->freq + adder) >> 1);
    c->summFreq = p->freq;
    do {
        ++p;
        escFreq -= p->freq;
        p->freq = uint8_t((p->freq + adder) >> 1);
        c->summFreq = uint16_t(c->summFreq + p->freq);
        if (p[0].freq > p[-1].freq) {
            State tmp = *p;
            State *q = p;
            do {
                q[0] = q[-1];
            } while (--q != stats && tmp.freq > q[-1].freq);
            *q = tmp;
        }
    } while (--i);
    // Sorting has put the zero frequencies last. i is 0 here and counts the removed states, which
    // are credited to the escape share.
    if (p->freq == 0) {
        do {
            i++;
        } while ((--p)->freq == 0);
        escFreq += i;
        c->numStats = uint16_t(c->numStats - i);
        // A lone survivor moves into the context itself, so it is copied before its array is given
        // back.
        if (c->numStats == 1) {
            State tmp = *stats;
            do {
                tmp.freq = uint8_t(tmp.freq - (tmp.freq >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            FreeUnits(c->stats, (oldNs + 1) >> 1);
            foundState_ = OneState(c);
            *foundState_ = tmp;
            return;
        }
    }
    escFreq -= escFreq >> 1;
    c->summFreq = uint16_t(c->summFreq + escFreq);
    unsigned n0 = (oldNs + 1) >> 1, n1 = (c->numStats + 1) >> 1;
    if (n0 != n1)
        c->stats = ShrinkUnits(c->stats, n0, n1);
    // The array may have moved, so the old pointer can no longer be used.
    foundState_ = St(c->stats);
}

// Turns a successor that is still a text position into real contexts. It walks the suffixes,
// collecting states that share this successor, until one already leads to a context, then builds a
// chain of one-symbol contexts from shortest to longest. p1, if set, is the state already found in
// the first suffix; skip leaves the found state for the caller to link. Returns 0 on failure.
uint32_t PpmdH::CreateSuccessors(bool skip, State *p1) {
    Context *pc = Ctx(minContext_);
    const uint32_t upBranch = foundState_->successor;
    State *ps[kMaxOrder];
    unsigned n = 0;
    if (!skip)
        ps[n++] = foundState_;
    if (pc->suffix) {
        for (;;) {
            if (!Valid(pc->suffix))
                return 0;
            pc = Ctx(pc->suffix);
            State *p;
            if (p1) {
                p = p1;
                p1 = nullptr;
            } else if (pc->numStats != 1) {
                p = St(pc->stats);
                State *end = p + pc->numStats;
                while (p->symbol != foundState_->symbol)
                    if (++p == end)
                        return 0;
            } else {
                p = OneState(pc);
            }
            if (p->successor != upBranch) {
                if (!Valid(p->successor))
                    return 0;
                pc = Ctx(p->successor);
                break;
            }
            if (n == kMaxOrder)
                return 0;
            ps[n++] = p;
            if (!pc->suffix)
                break;
        }
    }
    if (n == 0)
        return Off(pc);
    State up;
    // The new contexts predict the byte that followed in the text, and their own successor is the
    // text position after it.
    up.symbol = *At(upBranch);
    up.successor = upBranch + 1;
    if (pc->numStats != 1) {
        State *p = St(pc->stats);
        State *end = p + pc->numStats;
        while (p->symbol != up.symbol)
            if (++p == end)
                return 0;
        // Estimates the inherited frequency from the symbol's share in the parent. With frequency
        // 5, total 20 and 4 symbols, cf is 4 and s0 is 12, giving 2; with frequency 11 and total
        // 19 it is 10 against 5, giving 4.
        uint32_t cf = p->freq - 1u;
        uint32_t s0 = uint32_t(pc->summFreq) - pc->numStats - cf;
        uint32_t f;
        if (2 * cf <= s0)
            f = 5 * cf > s0;
        else
            f = s0 ? (2 * cf + 3 * s0 - 1) / (2 * s0) : 0;
        up.freq = uint8_t(1 + f);
    } else {
        up.freq = OneState(pc)->freq;
    }
    do {
        uint32_t c = AllocContext();
        if (!c)
            return 0;
        Context *nc = Ctx(c);
        nc->numStats = 1;
        *OneState(nc) = up;
        nc->suffix = Off(pc);
        ps[--n]->successor = c;
        pc = nc;
    } while (n);
    return Off(pc);
}

// Learns the symbol in foundState_: raises it in the next shorter context, notes it in the text,
// and adds it to every context that was escaped from. On false the model may be half changed, so
// DecodeOne must restart it.
bool PpmdH::UpdateModel() {
    const State fs0 = *foundState_;
    State fs = fs0;
    State *p = nullptr;
    Context *mc = Ctx(minContext_);
    if (fs.freq < kMaxFreq / 4 && mc->suffix) {
        if (!Valid(mc->suffix))
            return false;
        Context *pc = Ctx(mc->suffix);
        if (pc->numStats != 1) {
            p = St(pc->stats);
            if (p->symbol != fs.symbol) {
                State *end = p + pc->numStats;
                do {
                    if (++p == end)
                        return false;
                } while (p->symbol != fs.symbol);
                if (p[0].freq >= p[-1].freq) {
                    std::swap(p[0], p[-1]);
                    p--;
                }
            }
            if (p->freq < kMaxFreq - 9) {
                p->freq = uint8_t(p->freq + 2);
                pc->summFreq = uint16_t(pc->summFreq + 2);
            }
        } else {
            p = OneState(pc);
            p->freq = uint8_t(p->freq + (p->freq < 32));
        }
    }
    if (orderFall_ == 0) {
        uint32_t s = CreateSuccessors(true, p);
        foundState_->successor = s;
        minContext_ = maxContext_ = s;
        return s != 0;
    }
    heap_[text_++] = fs.symbol;
    uint32_t successor = text_;
    if (text_ >= unitsStart_)
        return false;
    if (fs.successor) {
        // A successor not above text_ is a text position and needs its contexts built before it
        // can be the next context.
        if (fs.successor <= text_) {
            fs.successor = CreateSuccessors(false, p);
            if (fs.successor == 0)
                return false;
        }
        if (--orderFall_ == 0) {
            successor = fs.successor;
            text_ -= maxContext_ != minContext_;
        }
    } else {
        foundState_->successor = successor;
        fs.successor = minContext_;
    }
    const unsigned ns = mc->numStats;
    const uint32_t s0 = uint32_t(mc->summFreq) - ns - (fs.freq - 1u);
    for (uint32_t pco = maxContext_; pco != minContext_; pco = Ctx(pco)->suffix) {
        if (!Valid(pco))
            return false;
        Context *pc = Ctx(pco);
        unsigned ns1 = pc->numStats;
        if (ns1 != 1) {
            // Two states fill a unit, so an even count means a full array: a fifth symbol needs a
            // third unit.
            if ((ns1 & 1) == 0) {
                uint32_t st = ExpandUnits(pc->stats, ns1 >> 1);
                if (!st)
                    return false;
                pc->stats = st;
            }
            pc->summFreq = uint16_t(pc->summFreq + (2 * ns1 < ns) +
                                    2 * ((4 * ns1 <= ns) & (pc->summFreq <= 8 * ns1)));
        } else {
            uint32_t st = AllocUnits(1);
            if (!st)
                return false;
            p = St(st);
            *p = *OneState(pc);
            pc->stats = st;
            if (p->freq < kMaxFreq / 4 - 1)
                p->freq = uint8_t(p->freq * 2);
            else
                p->freq = kMaxFreq - 4;
            pc->summFreq = uint16_t(p->freq + initEsc_ + (ns > 3));
        }
        // The new state's frequency follows the symbol's share in minContext_. With fs.freq 3, s0
        // 4 and summFreq 10, cf is 96 and sf 14; 96 is at least 84, so it starts at 4. With
        // fs.freq 1, cf is 32 and it starts at 2.
        uint32_t cf = 2u * fs.freq * (pc->summFreq + 6u);
        uint32_t sf = s0 + pc->summFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            pc->summFreq = uint16_t(pc->summFreq + 3);
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            pc->summFreq = uint16_t(pc->summFreq + cf);
        }
        p = St(pc->stats) + ns1;
        p->successor = successor;
        p->symbol = fs.symbol;
        p->freq = uint8_t(cf);
        pc->numStats = uint16_t(++ns1);
    }
    maxContext_ = minContext_ = fs.successor;
    return true;
}

// For a context with one symbol: a hit or an escape, by an adaptive probability chosen from
// frequency, last success, suffix size, symbol ranges and the sign of runLength_. Needs
// foundState_ from the previous symbol.
bool PpmdH::DecodeBinSymbol(Context *c) {
    if (!Valid(c->suffix))
        return false;
    State *rs = OneState(c);
    hiBitsFlag_ = hb2Flag_[foundState_->symbol];
    unsigned freq = std::clamp<unsigned>(rs->freq, 1, 128);
    uint16_t &bs =
        binSumm_[freq - 1][prevSuccess_ + ns2BsIndex_[Ctx(c->suffix)->numStats - 1] + hiBitsFlag_ +
                           2 * hb2Flag_[rs->symbol] + ((runLength_ >> 26) & 0x20)];
    if (CurrentShiftCount(kTotBits) < bs) {
        foundState_ = rs;
        rs->freq = uint8_t(rs->freq + (rs->freq < 128));
        lowCount_ = 0;
        highCount_ = bs;
        // Each outcome moves the estimate by about 1/128 of the distance: 8594 becomes 8655 on a
        // hit and 8527 on an escape.
        bs = uint16_t(bs + kInterval - ((bs + 32) >> 7));
        prevSuccess_ = 1;
        runLength_++;
    } else {
        lowCount_ = bs;
        bs = uint16_t(bs - ((bs + 32) >> 7));
        highCount_ = kBinScale;
        initEsc_ = kExpEscape[std::min(bs >> 10, 15)];
        numMasked_ = 1;
        charMask_[rs->symbol] = escCount_;
        prevSuccess_ = 0;
        foundState_ = nullptr;
    }
    return true;
}

// Finds the symbol whose cumulative frequency interval holds the count. The first state is tried
// apart because Update1 compares with the state before it. Past the last one it is an escape: all
// symbols are masked and foundState_ becomes null.
bool PpmdH::DecodeSymbol1(Context *c) {
    scale_ = c->summFreq;
    State *p = St(c->stats);
    uint32_t count = CurrentCount();
    if (count >= scale_)
        return false;
    unsigned hiCnt = p->freq;
    if (count < hiCnt) {
        highCount_ = hiCnt;
        prevSuccess_ = 2 * hiCnt > scale_;
        runLength_ += int(prevSuccess_);
        foundState_ = p;
        hiCnt += 4;
        p->freq = uint8_t(hiCnt);
        c->summFreq = uint16_t(c->summFreq + 4);
        if (hiCnt > kMaxFreq)
            Rescale(c);
        lowCount_ = 0;
        return true;
    }
    if (!foundState_)
        return false;
    prevSuccess_ = 0;
    int i = c->numStats - 1;
    while ((hiCnt += (++p)->freq) <= count)
        if (--i == 0) {
            hiBitsFlag_ = hb2Flag_[foundState_->symbol];
            lowCount_ = hiCnt;
            charMask_[p->symbol] = escCount_;
            numMasked_ = c->numStats;
            i = c->numStats - 1;
            foundState_ = nullptr;
            do {
                charMask_[(--p)->symbol] = escCount_;
            } while (--i);
            highCount_ = scale_;
            return true;
        }
    highCount_ = hiCnt;
    lowCount_ = hiCnt - p->freq;
    Update1(c, p);
    return true;
}

void PpmdH::Update1(Context *c, State *p) {
    foundState_ = p;
    p->freq = uint8_t(p->freq + 4);
    c->summFreq = uint16_t(c->summFreq + 4);
    if (p[0].freq > p[-1].freq) {
        std::swap(p[0], p[-1]);
        foundState_ = --p;
        if (p->freq > kMaxFreq)
            Rescale(c);
    }
}

// Picks the adaptive escape estimate for diff unmasked symbols, which must be at least 1, and puts
// its mean in scale_; DecodeSymbol2 then adds the symbol frequencies.
PpmdH::See2 *PpmdH::MakeEscFreq2(Context *c, unsigned diff) {
    if (c->numStats == 256) {
        scale_ = 1;
        return &dummySee2_;
    }
    if (!Valid(c->suffix))
        return nullptr;
    const Context *s = Ctx(c->suffix);
    See2 *see = &see2_[ns2Index_[diff - 1]][(int(diff) < int(s->numStats) - int(c->numStats)) +
                                            2 * (c->summFreq < 11 * c->numStats) +
                                            4 * (numMasked_ > int(diff)) + hiBitsFlag_];
    scale_ = see->Mean();
    return see;
}

bool PpmdH::DecodeSymbol2(Context *c) {
    int left = int(c->numStats) - numMasked_;
    if (left <= 0)
        return false;
    See2 *see = MakeEscFreq2(c, unsigned(left));
    if (!see)
        return false;
    State *ps[256];
    unsigned n = 0;
    State *p = St(c->stats) - 1;
    State *end = St(c->stats) + c->numStats;
    unsigned hiCnt = 0;
    do {
        do {
            if (++p == end)
                return false;
        } while (charMask_[p->symbol] == escCount_);
        hiCnt += p->freq;
        ps[n++] = p;
    } while (--left);
    scale_ += hiCnt;
    uint32_t count = CurrentCount();
    if (count >= scale_)
        return false;
    if (count < hiCnt) {
        unsigned k = 0;
        p = ps[0];
        hiCnt = 0;
        while ((hiCnt += p->freq) <= count)
            p = ps[++k];
        // The interval is fixed before Update2 raises the frequency or rescales, since DecodeRange
        // needs the values used for coding.
        highCount_ = hiCnt;
        lowCount_ = hiCnt - p->freq;
        see->Update();
        Update2(c, p);
    } else {
        lowCount_ = hiCnt;
        highCount_ = scale_;
        for (unsigned k = 0; k < n; k++)
            charMask_[ps[k]->symbol] = escCount_;
        see->summ = uint16_t(see->summ + scale_);
        numMasked_ = c->numStats;
    }
    return true;
}

void PpmdH::Update2(Context *c, State *p) {
    foundState_ = p;
    p->freq = uint8_t(p->freq + 4);
    c->summFreq = uint16_t(c->summFreq + 4);
    if (p->freq > kMaxFreq)
        Rescale(c);
    escCount_++;
    runLength_ = initRL_;
}

// ---- range decoder ----

uint32_t PpmdH::CurrentCount() {
    // Divides range_ as a side effect, so it must run just once per coding step, before
    // DecodeRange. The all-ones result fails the callers' comparison with scale_.
    if (scale_ == 0)
        return 0xffffffff;
    range_ /= scale_;
    if (range_ == 0)
        return 0xffffffff;
    return (code_ - low_) / range_;
}

bool PpmdH::Normalize() {
    for (;;) {
        if ((low_ ^ (low_ + range_)) >= kTop) {
            if (range_ >= kBot)
                return true;
            // The interval is small but straddles a top-byte boundary, so it is cut to end at the
            // next multiple of kBot: low 0x00FFFFF0 with range 0x20 keeps 0x10. If low is already
            // such a multiple, nothing is left.
            range_ = -low_ & (kBot - 1);
        }
        if (range_ == 0)
            return false; // a carry-less coder cannot go on from here
        code_ = code_ << 8 | in_->Byte();
        range_ <<= 8;
        low_ <<= 8;
    }
}

// Returns the byte, or -1 on failure. A failure is lasting: every later call gives -1 until Start
// succeeds again.
int PpmdH::DecodeChar() {
    int symbol = DecodeOne();
    if (symbol < 0)
        ready_ = false;
    return symbol;
}

int PpmdH::DecodeOne() {
    if (!ready_ || !Valid(minContext_))
        return -1;
    Context *c = Ctx(minContext_);
    if (c->numStats != 1) {
        if (!DecodeSymbol1(c))
            return -1;
    } else if (!DecodeBinSymbol(c)) {
        return -1;
    }
    DecodeRange();
    while (!foundState_) {
        if (!Normalize())
            return -1;
        // Contexts with no more symbols than are masked offer nothing new and are passed over.
        // Escaping from the shortest context reaches suffix 0, which Valid rejects.
        do {
            orderFall_++;
            minContext_ = c->suffix;
            if (!Valid(minContext_))
                return -1;
            c = Ctx(minContext_);
        } while (c->numStats == numMasked_);
        if (!DecodeSymbol2(c))
            return -1;
        DecodeRange();
    }
    // Read now, because UpdateModel may move the states and RestartModel rebuilds them.
    int symbol = foundState_->symbol;
    // At full order with a context already in place there is nothing to add, so the model just
    // moves on.
    if (orderFall_ == 0 && foundState_->successor > text_) {
        minContext_ = maxContext_ = foundState_->successor;
    } else {
        if (!UpdateModel()) {
            RestartModel();
            escCount_ = 0;
            prevSuccess_ = 0;
        }
        if (escCount_ == 0)
            ClearMask();
    }
    if (!Normalize())
        return -1;
    return symbol;
}

} // namespace rar
