// The RAR decompressors behind one small interface, so the archive readers (RAR 1.5-4.x blocks
// and RAR5) pick a decoder by the member's unpack version and feed it the packed bytes, which
// may span several volumes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace rar {

// The packed bytes of one member, in order (across volumes when split). Returns 0 at their end.
class PackedSource {
public:
    virtual ~PackedSource() = default;
    virtual size_t ReadPacked(uint8_t *buf, size_t n) = 0;
};

// One decoder per archive (or per solid stream). Errors are thrown as kit::KitError:
// kCorruptArchive for damaged data (bad tables, a distance before the start, running out of
// packed bytes), kUnsupportedFormat for what is refused on purpose (an unknown filter program,
// a dictionary larger than memory allows).
class Unpacker {
public:
    virtual ~Unpacker() = default;
    // Starts a member of `unpackedSize` bytes. With `solid`, the window, the tables and the model
    // carry over from the previous member (a solid archive decodes as one stream).
    virtual void Begin(PackedSource &src, uint64_t unpackedSize, bool solid) = 0;
    // Up to `n` decoded bytes of the current member; 0 once `unpackedSize` bytes were given.
    virtual size_t Read(uint8_t *out, size_t n) = 0;
};

// The last four match distances of RAR 2.9 and RAR5, newest first.
template <typename Distance> struct DistanceHistory {
    Distance d[4] = {};
    // A new match's distance goes first; the oldest drops out.
    void Push(Distance distance) {
        d[3] = d[2];
        d[2] = d[1];
        d[1] = d[0];
        d[0] = distance;
    }
    // The distance `idx` back is used again: it moves to the front, the newer ones one back.
    Distance Reuse(unsigned idx) {
        const Distance distance = d[idx];
        for (unsigned i = idx; i > 0; --i)
            d[i] = d[i - 1];
        d[0] = distance;
        return distance;
    }
    Distance operator[](unsigned idx) const { return d[idx]; }
    void Clear() { *this = DistanceHistory(); }
};

// `window`: the dictionary size the header declares, in bytes.
std::unique_ptr<Unpacker> MakeUnpacker15(size_t window); // RAR 1.5 (unpack version 15)
std::unique_ptr<Unpacker> MakeUnpacker20(size_t window); // RAR 2.0 incl. audio (version 20, 26)
std::unique_ptr<Unpacker> MakeUnpacker29(size_t window); // RAR 2.9-4.x: LZ, PPMd, filters (29)
std::unique_ptr<Unpacker> MakeUnpacker50(size_t window); // RAR5 (version 50 and 70)

} // namespace rar
