// The RAR 2.9 filters. The format carries each filter as a RarVM program; the standard programs
// are recognised by their length and CRC-32 and run natively here. Any other program is refused
// (kUnsupportedFormat): it is never guessed at or interpreted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace rar {

enum class VmFilter : uint8_t { kNone, kE8, kE8E9, kItanium, kDelta, kRgb, kAudio };

// The standard filter a program is, or kNone.
VmFilter IdentifyVmProgram(const uint8_t *code, size_t size);

// The filter memory: data at the start, room for the delta, RGB and audio output after it.
constexpr uint32_t kVmMemory = 0x40000;

// Runs `type` over the `size` bytes at the start of `mem` (kVmMemory bytes plus slack). `r`: the
// seven initial registers; `fileOffset`: where the block starts in the member. Returns where the
// `size` filtered bytes are (inside `mem`). Throws kCorruptArchive for parameters no archiver
// writes.
const uint8_t *RunVmFilter(VmFilter type, uint8_t *mem, uint32_t size, const uint32_t r[7],
                           uint32_t fileOffset);

// A filter waiting for its block of the output.
struct PendingFilter {
    uint64_t start = 0; // absolute position in the decoded stream
    uint32_t size = 0;
    VmFilter type = VmFilter::kNone;
    uint32_t r[7] = {};
};

// The filters a stream defined and the blocks they still have to process.
class VmFilters {
public:
    // A new stream: no filters known.
    void Reset();
    // A new member: filters waiting for blocks are dropped, the definitions stay (solid).
    void ClearPending() { pending.clear(); }
    // One filter record (its first byte and the bytes after it), read at decoded position `pos`.
    void Add(uint8_t firstByte, const uint8_t *code, size_t size, uint64_t pos);

    std::deque<PendingFilter> pending;

private:
    struct Definition {
        VmFilter type = VmFilter::kNone;
        uint32_t lastSize = 0;
    };
    std::vector<Definition> defs_;
    size_t last_ = 0;
};

} // namespace rar
