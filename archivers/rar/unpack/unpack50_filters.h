// The four transforms a RAR5 stream may ask for on a block of its output. They undo what the
// packer did to make executables and tables compress better.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rar::rar5 {

enum class FilterType : uint8_t { kDelta = 0, kE8 = 1, kE8E9 = 2, kArm = 3 };

// Delta: the block holds `channels` byte streams one after another, each as differences;
// `out` (same size as `in`, not overlapping) gets the interleaved bytes.
void UndoDelta(const uint8_t *in, uint8_t *out, size_t size, unsigned channels);

// x86 call/jump targets made absolute by the packer, back to relative. `fileOffset` is where
// the block starts in the member's data.
void UndoE8(uint8_t *data, size_t size, uint32_t fileOffset, bool alsoE9);

// ARM BL instructions, likewise.
void UndoArm(uint8_t *data, size_t size, uint32_t fileOffset);

} // namespace rar::rar5
