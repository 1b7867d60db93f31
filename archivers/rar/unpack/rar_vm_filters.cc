/*
 * Recognises the standard RAR filter programs, reads the records that schedule them and undoes
 * their transforms natively. VmFilters::Add parses one record with RecordBits, finds or creates a
 * definition, identifies a new program by length and CRC-32, and queues a PendingFilter with its
 * position, size and registers. RunVmFilter maps a type to its native routine; the E8 and Itanium
 * ones rewrite the block in place, the others write their output behind it in the same memory.
 * Records build on earlier ones through defs_ and last_, so they must be added in stream order.
 * Input that fails a check throws KitError.
 */
#include "rar_vm_filters.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "kit_entry.h"

namespace rar {
namespace {

constexpr size_t kMaxFilters = 8192; // more than any archiver uses; bounds damaged streams

[[noreturn]] void Corrupt(const char *why) {
    throw kit::KitError(kit::kCorruptArchive, std::string("RAR filter: ") + why);
}

uint32_t Get32(const uint8_t *p) {
    // The top byte is cast before its shift because p[3] promotes to int, where a value of 0x80 or
    // more would reach the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void Put32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// MSB-first bits over a filter record; zero past its end.
class RecordBits {
public:
    RecordBits(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint32_t Peek16() const {
        uint32_t v = 0;
        // A 16-bit window can start at bit 7 of a byte and so touch 23 bits, which is why three
        // bytes are gathered. With pos_ at 3, the shift by 5 drops the low bits and the mask drops
        // the 3 bits already read.
        for (size_t i = 0; i < 3; i++) {
            size_t at = pos_ / 8 + i;
            v = v << 8 | (at < size_ ? data_[at] : 0);
        }
        return (v >> (8 - pos_ % 8)) & 0xffff;
    }
    void Skip(unsigned n) { pos_ += n; }
    // Takes at most 16 bits, all that Peek16 supplies; Number builds its 32-bit values from two
    // calls.
    uint32_t Bits(unsigned n) {
        uint32_t v = Peek16() >> (16 - n);
        Skip(n);
        return v;
    }
    size_t BytePos() const { return pos_ / 8; }
    // The variable-length numbers of the records: 4, 8, 16 or 32 bits after a 2-bit tag.
    uint32_t Number() {
        uint32_t v = Peek16();
        switch (v & 0xc000) {
        case 0:
            Skip(6);
            return (v >> 10) & 0xf;
        case 0x4000:
            // Values below 16 have the shorter 4-bit form, so a zero high nibble here is free to
            // mean a small negative number. The 8 bits after it become the low byte under
            // 0xffffff00: all ones give 0xffffffff, or -1.
            if ((v & 0x3c00) == 0) {
                Skip(14);
                return 0xffffff00 | ((v >> 2) & 0xff);
            }
            Skip(10);
            return (v >> 6) & 0xff;
        case 0x8000:
            Skip(2);
            return Bits(16);
        default: {
            Skip(2);
            uint32_t hi = Bits(16);
            return hi << 16 | Bits(16);
        }
        }
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Turns the absolute addresses after E8 (and optionally E9) opcodes back into relative ones. An
// address from 0 up to kFileSize has its own position subtracted: 0x1500 at offset 0x100 becomes
// 0x1400. A negative one that would not fall below zero once the position is added gets kFileSize
// added instead; others stay as they are.
void FilterE8(uint8_t *data, uint32_t size, uint32_t fileOffset, bool e9) {
    constexpr uint32_t kFileSize = 0x1000000;
    if (size < 5)
        return;
    // Stopping 4 short of the end leaves room for a whole operand after the opcode. The
    // subtraction is unsigned, so it relies on the size check above.
    for (uint32_t i = 0; i < size - 4;) {
        uint8_t b = data[i++];
        if (b != 0xe8 && !(e9 && b == 0xe9))
            continue;
        uint32_t offset = i + fileOffset;
        uint32_t addr = Get32(data + i);
        if (addr & 0x80000000) {
            if (((addr + offset) & 0x80000000) == 0)
                Put32(data + i, addr + kFileSize);
        } else if (((addr - kFileSize) & 0x80000000) != 0) {
            Put32(data + i, addr - offset);
        }
        // Steps over the operand, changed or not, so that its bytes are not taken for opcodes.
        i += 4;
    }
}

// Reads a little-endian bit field. Up to 7 bits are lost to the shift, so count may be 1 to 25; a
// count of 0 would shift by 32, which is undefined.
uint32_t ItaniumGet(const uint8_t *d, unsigned pos, unsigned count) {
    uint32_t v = Get32(d + pos / 8) >> (pos & 7);
    return v & (0xffffffffu >> (32 - count));
}

void ItaniumSet(uint8_t *d, uint32_t value, unsigned pos, unsigned count) {
    unsigned at = pos / 8, shift = pos & 7;
    // Zeros in keep mark the field. Each step shifts ones in from the top, so bits past the field
    // survive in the later bytes. The value is not masked here and must already fit in count bits.
    uint32_t keep = ~((0xffffffffu >> (32 - count)) << shift);
    value <<= shift;
    for (unsigned i = 0; i < 4; i++) {
        d[at + i] = uint8_t((d[at + i] & keep) | value);
        keep = (keep >> 8) | 0xff000000;
        value >>= 8;
    }
}

void FilterItanium(uint8_t *data, uint32_t size, uint32_t fileOffset) {
    // Which of the three 41-bit slots of a bundle hold branches, by template.
    static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    if (size < 21)
        return;
    // Branch targets count 16-byte bundles, so the offset does too, and it grows by one with each
    // bundle.
    fileOffset >>= 4;
    // A bundle is handled only if more than 21 bytes remain from its start, so the tail stays
    // unfiltered: with size 32, only the bundle at 0 is processed.
    for (uint32_t pos = 0; pos < size - 21; pos += 16, data += 16, fileOffset++) {
        int tmpl = (data[0] & 0x1f) - 0x10;
        if (tmpl < 0)
            continue;
        // Templates below 0x10 were skipped above, so the table covers 0x10 to 0x1f. Bit n stands
        // for slot n: mask 6 selects slots 1 and 2.
        uint8_t mask = kMasks[tmpl];
        for (unsigned slot = 0; slot < 3; slot++) {
            if (!(mask & (1 << slot)))
                continue;
            unsigned start = slot * 41 + 5;
            // Slots follow the 5 template bits. The top 4 bits of a slot select the instruction,
            // and only value 5 has its 20-bit target made relative, modulo 2^20.
            if (ItaniumGet(data, start + 37, 4) == 5) {
                uint32_t target = ItaniumGet(data, start + 13, 20);
                ItaniumSet(data, (target - fileOffset) & 0xfffff, start + 13, 20);
            }
        }
    }
}

// The input holds each channel's differences in one run, and the output interleaves them again.
// With size 5 and 2 channels, the first three bytes go to 0, 2 and 4, the next two to 1 and 3. The
// limit of half the memory keeps the output behind the input from running past the end.
const uint8_t *FilterDelta(uint8_t *mem, uint32_t size, uint32_t channels) {
    if (size > kVmMemory / 2 || channels == 0 || channels > 1024)
        Corrupt("delta filter parameters out of range");
    uint8_t *out = mem + size;
    const uint8_t *src = mem;
    for (uint32_t c = 0; c < channels; c++) {
        uint8_t prev = 0;
        for (uint32_t i = c; i < size; i += channels)
            out[i] = prev = uint8_t(prev - *src++);
    }
    return out;
}

const uint8_t *FilterRgb(uint8_t *mem, uint32_t size, uint32_t r0, uint32_t posR) {
    // For r0 below 3 this wraps to a huge number, which the width check then rejects.
    uint32_t width = r0 - 3;
    if (size > kVmMemory / 2 || size < 3 || width > size || posR > 2)
        Corrupt("RGB filter parameters out of range");
    uint8_t *out = mem + size;
    const uint8_t *src = mem;
    for (uint32_t c = 0; c < 3; c++) {
        unsigned prev = 0;
        for (uint32_t i = c; i < size; i += 3) {
            unsigned predicted = prev;
            // Until a byte above and one to its upper left exist, the left neighbour alone is the
            // prediction.
            if (i >= width + 3) {
                unsigned upper = out[i - width], upperLeft = out[i - width - 3];
                int p = int(prev + upper - upperLeft);
                int pa = std::abs(p - int(prev)), pb = std::abs(p - int(upper)),
                    pc = std::abs(p - int(upperLeft));
                // Picks whichever neighbour is nearest to left + upper - upper left, with ties
                // going to left, then upper. For 10, 20 and 15 the estimate is 15, so the upper
                // left wins.
                predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? upper : upperLeft;
            }
            out[i] = uint8_t(predicted - *src++);
            prev = out[i];
        }
    }
    // The outer two colours were stored as differences from the middle one. This must wait until
    // all three planes are decoded, because the prediction above works on the differences.
    for (uint32_t i = posR; i + 2 < size; i += 3) {
        uint8_t g = out[i + 1];
        out[i] = uint8_t(out[i] + g);
        out[i + 2] = uint8_t(out[i + 2] + g);
    }
    return out;
}

// Adaptive prediction, restarted for each channel: the last byte plus a weighted sum of the latest
// delta (d1), its change (d2) and the previous change (d3). Weights are in eighths, hence the
// factor 8 and the shift by 3.
const uint8_t *FilterAudio(uint8_t *mem, uint32_t size, uint32_t channels) {
    if (size > kVmMemory / 2 || channels == 0 || channels > 128)
        Corrupt("audio filter parameters out of range");
    uint8_t *out = mem + size;
    const uint8_t *src = mem;
    for (uint32_t c = 0; c < channels; c++) {
        unsigned prevByte = 0;
        int prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        unsigned dif[7] = {};
        for (uint32_t i = c, n = 0; i < size; i += channels, n++) {
            d3 = d2;
            d2 = prevDelta - d1;
            d1 = prevDelta;
            unsigned predicted = 8 * prevByte + unsigned(k1 * d1 + k2 * d2 + k3 * d3);
            predicted = (predicted >> 3) & 0xff;
            unsigned cur = *src++;
            predicted = (predicted - cur) & 0xff;
            out[i] = uint8_t(predicted);
            // The byte is a signed delta: its sign is what is wanted.
            prevDelta =
                int8_t(uint8_t(predicted - prevByte)); // NOLINT(bugprone-signed-char-misuse)
            prevByte = predicted;
            int d = int8_t(uint8_t(cur)) * 8;
            // Each sum tracks the error size if one weight had been a step lower or higher; dif[0]
            // stands for no change.
            dif[0] += unsigned(std::abs(d));
            dif[1] += unsigned(std::abs(d - d1));
            dif[2] += unsigned(std::abs(d + d1));
            dif[3] += unsigned(std::abs(d - d2));
            dif[4] += unsigned(std::abs(d + d2));
            dif[5] += unsigned(std::abs(d - d3));
            dif[6] += unsigned(std::abs(d + d3));
            // At samples 0, 32, 64 and so on, the candidate with the smallest error moves its
            // weight by one and the sums restart. A tie keeps the lower index, so sample 0, where
            // all sums are equal, changes nothing.
            if ((n & 0x1f) == 0) {
                unsigned best = dif[0], which = 0;
                dif[0] = 0;
                for (unsigned j = 1; j < 7; j++) {
                    if (dif[j] < best) {
                        best = dif[j];
                        which = j;
                    }
                    dif[j] = 0;
                }
                switch (which) {
                case 1:
                    // The comparison adds as 0 or 1, which confines each weight to -17 through 16.
                    k1 -= k1 >= -16;
                    break;
                case 2:
                    k1 += k1 < 16;
                    break;
                case 3:
                    k2 -= k2 >= -16;
                    break;
                case 4:
                    k2 += k2 < 16;
                    break;
                case 5:
                    k3 -= k3 >= -16;
                    break;
                case 6:
                    k3 += k3 < 16;
                    break;
                }
            }
        }
    }
    return out;
}

} // namespace

VmFilter IdentifyVmProgram(const uint8_t *code, size_t size) {
    static const struct {
        size_t size;
        uint32_t crc;
        VmFilter type;
    } kKnown[] = {
        {53, 0xad576887, VmFilter::kE8},       {57, 0x3cd7e57e, VmFilter::kE8E9},
        {120, 0x3769893f, VmFilter::kItanium}, {29, 0x0e06077d, VmFilter::kDelta},
        {149, 0x1c2c5dc8, VmFilter::kRgb},     {216, 0xbc85e701, VmFilter::kAudio},
    };
    uint32_t crc = uint32_t(crc32(0, code, uInt(size)));
    for (const auto &k : kKnown)
        if (k.size == size && k.crc == crc)
            return k.type;
    return VmFilter::kNone;
}

const uint8_t *RunVmFilter(VmFilter type, uint8_t *mem, uint32_t size, const uint32_t r[7],
                           uint32_t fileOffset) {
    if (size > kVmMemory)
        Corrupt("block larger than the filter memory");
    switch (type) {
    case VmFilter::kE8:
    case VmFilter::kE8E9:
        FilterE8(mem, size, fileOffset, type == VmFilter::kE8E9);
        return mem;
    case VmFilter::kItanium:
        FilterItanium(mem, size, fileOffset);
        return mem;
    case VmFilter::kDelta:
        return FilterDelta(mem, size, r[0]);
    case VmFilter::kRgb:
        return FilterRgb(mem, size, r[0], r[1]);
    case VmFilter::kAudio:
        return FilterAudio(mem, size, r[0]);
    case VmFilter::kNone:
        break;
    }
    throw kit::KitError(kit::kUnsupportedFormat, "RAR filter: not a standard filter program");
}

void VmFilters::Reset() {
    pending.clear();
    defs_.clear();
    last_ = 0;
}

void VmFilters::Add(uint8_t firstByte, const uint8_t *code, size_t size, uint64_t pos) {
    RecordBits in(code, size);
    size_t index = last_;
    // An explicit number is one more than the index, with 0 kept for a reset. Without the flag,
    // the record reuses the filter of the previous one.
    if (firstByte & 0x80) {
        index = in.Number();
        if (index == 0)
            Reset(); // the stream starts its filters over
        else
            index--;
    }
    // An index equal to the count defines a new filter. With two known, number 3 defines the third
    // and number 4 is refused.
    if (index > defs_.size())
        Corrupt("a filter used before it was defined");
    last_ = index;
    const bool isNew = index == defs_.size();
    if (isNew) {
        if (defs_.size() >= kMaxFilters)
            Corrupt("too many filters");
        defs_.push_back({});
    }
    if (pending.size() >= kMaxFilters)
        Corrupt("too many filters waiting");
    PendingFilter f;
    uint32_t start = in.Number();
    if (firstByte & 0x40)
        start += 258;
    f.start = pos + start;
    if (firstByte & 0x20) {
        f.size = in.Number();
        defs_[index].lastSize = f.size;
    } else {
        // A definition starts with lastSize 0, so a new filter without a size field gets an empty
        // block.
        f.size = defs_[index].lastSize;
    }
    if (f.size > kVmMemory)
        Corrupt("filter block larger than the filter memory");
    f.r[4] = f.size;
    if (firstByte & 0x10) {
        // Mask bit i announces a value for r[i], and the values follow in rising register order.
        uint32_t mask = in.Bits(7);
        for (unsigned i = 0; i < 7; i++)
            if (mask & (1u << i))
                f.r[i] = in.Number();
    }
    if (isNew) {
        uint32_t programSize = in.Number();
        if (programSize == 0 || programSize >= 0x10000 || in.BytePos() + programSize > size)
            Corrupt("filter program size out of range");
        // The program starts at whatever bit the fields ended on, so it is copied into whole bytes
        // before its CRC can be taken.
        std::vector<uint8_t> program(programSize);
        uint8_t check = 0;
        for (auto &b : program) {
            b = uint8_t(in.Bits(8));
            check ^= b;
        }
        if (check != 0) // the first byte is the XOR of the others
            Corrupt("filter program check byte wrong");
        defs_[index].type = IdentifyVmProgram(program.data(), program.size());
    }
    // A definition whose program was not recognised keeps kNone, so later records that reuse it
    // are refused as well.
    f.type = defs_[index].type;
    if (f.type == VmFilter::kNone)
        throw kit::KitError(kit::kUnsupportedFormat,
                            "RAR filter: the archive uses a filter program that is not one of "
                            "the standard ones");
    // The mask may have overwritten r[4], which was preset to the block size.
    if (f.r[4] != f.size)
        Corrupt("filter block size and register disagree");
    pending.push_back(f);
}

} // namespace rar
