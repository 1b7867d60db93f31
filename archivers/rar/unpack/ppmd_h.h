// PPMd variant H as RAR 2.9 uses it: the context model with its 12-byte-unit sub-allocator (the
// model must run out of memory exactly where the archiver's did, so the allocator follows the
// original unit arithmetic), and RAR's carry-less range decoder reading bytes from the block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "unpack29_bits.h"

namespace rar {

class PpmdH {
public:
    static constexpr int kMaxOrder = 64;

    PpmdH();
    ~PpmdH();
    PpmdH(const PpmdH &) = delete;
    PpmdH &operator=(const PpmdH &) = delete;

    // A model exists to continue with (a block without the reset flag).
    bool Ready() const { return ready_; }
    // Drops the model (after damaged data, or a new stream).
    void Invalidate() { ready_ = false; }
    // Starts a fresh model of `maxOrder` (2..64) in `memory` bytes. False if the memory cannot be
    // had.
    bool Start(int maxOrder, uint32_t memory);
    // Starts the range decoder on the next four bytes of `in`.
    void StartCoder(BitInput29 *in);
    // The next symbol, or -1 for data the model cannot decode.
    int DecodeChar();

private:
#pragma pack(push, 1)
    struct State {
        uint8_t symbol;
        uint8_t freq;
        uint32_t successor;
    };
    struct Context {
        uint16_t numStats;
        uint16_t summFreq; // with numStats == 1: symbol and freq of the one state
        uint32_t stats;    // with numStats == 1: its successor
        uint32_t suffix;
    };
    struct FreeBlock { // a free run of units while they are glued together
        uint16_t stamp;
        uint16_t nu;
        uint32_t next;
        uint32_t prev;
    };
#pragma pack(pop)
    struct See2 {
        uint16_t summ;
        uint8_t shift;
        uint8_t count;
        void Init(unsigned value);
        unsigned Mean();
        void Update();
    };

    static constexpr unsigned kUnit = 12;
    static constexpr unsigned kIndexes = 38;

    // Allocator (offsets into heap_; 0 is no pointer).
    uint8_t *At(uint32_t off) const {
        return heap_ + off;
    }
    Context *Ctx(uint32_t off) const {
        return reinterpret_cast<Context *>(heap_ + off);
    }
    State *St(uint32_t off) const {
        return reinterpret_cast<State *>(heap_ + off);
    }
    FreeBlock *Blk(uint32_t off) const {
        return reinterpret_cast<FreeBlock *>(heap_ + off);
    }
    uint32_t Off(const void *p) const {
        return uint32_t(static_cast<const uint8_t *>(p) - heap_);
    }
    State *OneState(Context *c) const {
        return reinterpret_cast<State *>(&c->summFreq);
    }
    void InitAllocator();
    void InsertNode(uint32_t p, unsigned index);
    uint32_t RemoveNode(unsigned index);
    void SplitBlock(uint32_t p, unsigned oldIndex, unsigned newIndex);
    void GlueFreeBlocks();
    uint32_t AllocUnitsRare(unsigned index);
    uint32_t AllocUnits(unsigned nu);
    uint32_t AllocContext();
    uint32_t ExpandUnits(uint32_t old, unsigned oldNu);
    uint32_t ShrinkUnits(uint32_t old, unsigned oldNu, unsigned newNu);
    void FreeUnits(uint32_t p, unsigned nu) {
        InsertNode(p, units2Index_[nu - 1]);
    }

    // Model.
    void RestartModel();
    void Rescale(Context *c);
    uint32_t CreateSuccessors(bool skip, State *p1);
    bool UpdateModel(); // false: out of memory, the model starts over
    bool DecodeBinSymbol(Context *c);
    bool DecodeSymbol1(Context *c);
    bool DecodeSymbol2(Context *c);
    void Update1(Context *c, State *p);
    void Update2(Context *c, State *p);
    See2 *MakeEscFreq2(Context *c, unsigned diff);
    void ClearMask();
    // A context inside the heap with stats inside it (damaged data can lead elsewhere).
    bool Valid(uint32_t off) const;
    int DecodeOne();

    // Range decoder.
    bool Normalize();
    uint32_t CurrentCount();
    uint32_t CurrentShiftCount(unsigned shift) {
        range_ >>= shift;
        return (code_ - low_) / range_;
    }
    void DecodeRange() {
        low_ += range_ * lowCount_;
        range_ *= highCount_ - lowCount_;
    }

    struct FreeHeap {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeHeap> heapOwner_;
    uint8_t *heap_ = nullptr;
    uint32_t size_ = 0; // bytes of units and text
    uint32_t text_ = 0, unitsStart_ = 0, loUnit_ = 0, hiUnit_ = 0;
    uint32_t freeList_[kIndexes] = {};
    unsigned glueCount_ = 0;
    uint8_t index2Units_[kIndexes];
    uint8_t units2Index_[128];

    bool ready_ = false;
    uint32_t minContext_ = 0, maxContext_ = 0;
    State *foundState_ = nullptr;
    int numMasked_ = 0, initEsc_ = 0, orderFall_ = 0, maxOrder_ = 0, runLength_ = 0, initRL_ = 0;
    unsigned prevSuccess_ = 0, hiBitsFlag_ = 0;
    uint8_t escCount_ = 0;
    uint8_t charMask_[256];
    uint8_t ns2Index_[256], ns2BsIndex_[256], hb2Flag_[256];
    uint16_t binSumm_[128][64];
    See2 see2_[25][16];
    See2 dummySee2_;

    BitInput29 *in_ = nullptr;
    uint32_t low_ = 0, code_ = 0, range_ = 0;
    uint32_t lowCount_ = 0, highCount_ = 0, scale_ = 0;
};

} // namespace rar
