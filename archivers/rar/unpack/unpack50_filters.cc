/*
 * Turns filtered blocks back into the original bytes. Delta decoding reorders bytes and so needs a
 * second buffer; the two branch filters patch addresses in place, using the block's position in
 * the file.
 */
#include "unpack50_filters.h"

namespace rar::rar5 {

void UndoDelta(const uint8_t *in, uint8_t *out, size_t size, unsigned channels) {
    size_t src = 0;
    for (unsigned ch = 0; ch < channels; ++ch) {
        uint8_t prev = 0;
        for (size_t dst = ch; dst < size; dst += channels) {
            // Differences are subtracted modulo 256: input 0xFF after 0 gives 1.
            prev = uint8_t(prev - in[src++]);
            out[dst] = prev;
        }
    }
}

void UndoE8(uint8_t *data, size_t size, uint32_t fileOffset, bool alsoE9) {
    // Addresses are taken modulo 16 MiB, the range the packer assumed for a file.
    constexpr uint32_t kRange = 0x1000000;
    for (size_t pos = 0; pos + 4 < size;) {
        uint8_t op = data[pos++];
        if (op != 0xe8 && !(alsoE9 && op == 0xe9))
            continue;
        uint32_t offset = uint32_t(pos + fileOffset) % kRange;
        uint8_t *p = data + pos;
        uint32_t addr =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        uint32_t fixed = addr;
        bool change = false;
        // With offset 0x100, a stored 0x500 becomes 0x400, while 0xFFFFFFF0 plus the offset wraps
        // to a non-negative value, so 16 MiB is added.
        if (addr & 0x80000000u) {
            if (((addr + offset) & 0x80000000u) == 0) {
                fixed = addr + kRange;
                change = true;
            }
        } else if ((addr - kRange) & 0x80000000u) {
            fixed = addr - offset;
            change = true;
        }
        if (change)
            for (int i = 0; i < 4; ++i)
                p[i] = uint8_t(fixed >> (8 * i));
        // Operand bytes are skipped so that an 0xE8 among them is not taken for an opcode.
        pos += 4;
    }
}

void UndoArm(uint8_t *data, size_t size, uint32_t fileOffset) {
    for (size_t pos = 0; pos + 3 < size; pos += 4) {
        uint8_t *p = data + pos;
        if (p[3] != 0xeb) // BL with the "always" condition
            continue;
        uint32_t offset = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        // Branch offsets count 4-byte words, hence the division; only the low 24 bits are stored
        // back.
        offset -= uint32_t(fileOffset + pos) / 4;
        p[0] = uint8_t(offset);
        p[1] = uint8_t(offset >> 8);
        p[2] = uint8_t(offset >> 16);
    }
}

} // namespace rar::rar5
