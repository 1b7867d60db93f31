// The RAR 2.9-4.x decompressor (unpack version 29): LZ blocks with Huffman tables, PPMd
// variant H blocks, and the standard filters, over one window that a solid archive keeps from
// member to member.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ppmd_h.h"
#include "rar_vm_filters.h"
#include "unpack29_bits.h"
#include "unpack29_huffman.h"
#include "unpacker.h"

namespace rar {

class Unpack29 final : public Unpacker {
public:
    // The window: the declared dictionary (RAR 2.9 addresses at most 4 MiB back), at least
    // 512 KiB so that a filter's block (up to 256 KiB) always fits beside what is decoded.
    static constexpr size_t kMaxWindow = size_t(4) << 20;
    static constexpr size_t kMinWindow = size_t(512) << 10;
    // The largest PPMd model accepted (the format's own limit).
    static constexpr uint32_t kMaxPpmdMemory = 256u << 20;

    explicit Unpack29(size_t window);
    void Begin(PackedSource &src, uint64_t unpackedSize, bool solid) override;
    size_t Read(uint8_t *out, size_t n) override;

private:
    static constexpr unsigned kNC = 299, kDC = 60, kLDC = 17, kRC = 28, kBC = 20;
    static constexpr unsigned kTableSize = kNC + kDC + kLDC + kRC;

    void ResetStream();
    void Decode(uint64_t stop);
    bool DecodeLz(uint64_t stop);
    bool DecodePpm(uint64_t stop);
    void ReadTables();
    void StartPpm();
    void ReadFilterLz();
    void ReadFilterPpm();
    int PpmByte();
    void Copy(uint32_t length, uint32_t distance);
    bool Advance();
    void ApplyFilter(size_t index);
    void Drain();
    [[noreturn]] void Truncated() const;

    size_t windowSize_;
    size_t mask_;
    std::unique_ptr<uint8_t[]> window_;

    // Positions in the decoded stream (they only grow).
    uint64_t unp_ = 0;         // next byte to decode
    uint64_t streamStart_ = 0; // where the stream began (no distance reaches before it)
    uint64_t memberStart_ = 0; // where this member began
    uint64_t consumed_ = 0;    // window bytes before this are handed out (or filtered)
    uint64_t ready_ = 0;       // window bytes before this may be handed out unchanged
    uint64_t memberSize_ = 0, memberOut_ = 0;
    const uint8_t *filtered_ = nullptr; // a filter's output being handed out
    size_t filteredLeft_ = 0;

    BitInput29 in_;
    Huffman29 main_, dist_, lowDist_, rep_, bitLen_;
    uint8_t oldTable_[kTableSize] = {};
    // LZ tables were read and stay valid for the next solid member. Only LZ tables count: a
    // member after one that began a PPMd block starts with a block header of its own.
    bool lzTablesRead_ = false;
    bool blockOpen_ = false; // a block (LZ or PPMd) is being decoded; else its header comes next
    DistanceHistory<uint32_t> oldDist_;
    uint32_t lastLength_ = 0;
    uint32_t prevLowDist_ = 0, lowDistRepeat_ = 0;
    bool ppmBlock_ = false;
    int escChar_ = 2;
    PpmdH ppm_;
    VmFilters filters_;
    std::unique_ptr<uint8_t[]> filterMem_;

    bool started_ = false;
    bool broken_ = false;      // an earlier failure leaves no state a solid member could use
    bool streamEnded_ = false; // this member's data said it is complete
    bool draining_ = false;
};

} // namespace rar
