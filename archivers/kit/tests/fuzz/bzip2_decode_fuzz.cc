// libFuzzer target for our bzip2 block decoder. The input is turned into a real bzip2 file
// (libbz2 compresses its tail at the level its first byte picks), a few bits of which the next
// bytes flip; every block found is then decoded by our decoder alone, with no libbz2 to fall
// back on (but for a randomised block, which goes to libbz2 as in use). Whatever the bits, no
// crash; where libbz2 reads the file, our blocks give its bytes.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit_bzip2_decode.h"
#include "kit_parallel_bzip2.h"

namespace {

// libbz2's reading, when it reads the file into `room` bytes.
bool Reference(const std::string &file, size_t room, std::string &out) {
    out.assign(room, '\0');
    unsigned n = static_cast<unsigned>(out.size());
    int r = BZ2_bzBuffToBuffDecompress(out.data(), &n, const_cast<char *>(file.data()),
                                       static_cast<unsigned>(file.size()), 0, 0);
    out.resize(n);
    return r == BZ_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    const int level = 1 + data[0] % 9;
    const size_t flips = data[1] % 4;
    const uint8_t *where = data + 1;
    std::string plain(reinterpret_cast<const char *>(data + 5), size - 5);
    if (data[1] & 0x80) {
        // Tiled 40 times, a counter between the tiles: blocks of a level-1 size and more.
        std::string tile = plain;
        for (int i = 0; i < 39; ++i)
            plain += static_cast<char>(i) + tile;
    }
    std::string file(plain.size() + plain.size() / 50 + 700, '\0');
    unsigned n = static_cast<unsigned>(file.size());
    if (BZ2_bzBuffToBuffCompress(file.data(), &n, const_cast<char *>(plain.data()),
                                 static_cast<unsigned>(plain.size()), level, 0, 0) != BZ_OK)
        return 0;
    file.resize(n);
    for (size_t i = 0; i < flips; ++i) {
        // Bits 32 on, where the first block starts, spread by the bytes that say where.
        uint64_t bit = 32 + (uint64_t{where[1 + i]} * 2654435761u + i * 977) % (8 * n - 32);
        file[bit / 8] = static_cast<char>(file[bit / 8] ^ (0x80 >> (bit % 8)));
    }
    auto *p = reinterpret_cast<const unsigned char *>(file.data());
    std::string ours;
    bool ok = true;
    try {
        kit::Bzip2Layout layout = kit::FindBzip2Blocks(p, file.size());
        kit::Bzip2BlockDecoder decoder;
        // Half the time a block's bytes are kept only up to 4 KiB: past that they are made
        // anew from the walked bytes, in pieces of uneven sizes.
        const size_t most = data[2] & 1 ? 4096 : SIZE_MAX;
        for (const kit::Bzip2BlockSpan &b : layout.blocks) {
            uint32_t crc = 0;
            std::string runs;
            switch (
                decoder.Decode(p, file.size(), b.beginBit, b.endBit, b.level, runs, crc, most)) {
            case kit::Bzip2BlockDecoder::Result::kBytes:
                ours += runs;
                break;
            case kit::Bzip2BlockDecoder::Result::kRuns: {
                const kit::Bzip2RunUndo::Piece piece{reinterpret_cast<const uint8_t *>(runs.data()),
                                                     static_cast<uint32_t>(runs.size())};
                kit::Bzip2RunUndo undo(&piece, 1);
                uint8_t buf[5000];
                for (size_t k = 0; !undo.done(); ++k)
                    ours.append(reinterpret_cast<const char *>(buf),
                                undo.Fill(buf, 1 + (k * 7919) % sizeof buf));
                break;
            }
            case kit::Bzip2BlockDecoder::Result::kRandomised: // libbz2's
                kit::HandOnBzip2Block(kit::DecodeBzip2Block(p, file.size(), b, &crc, most), p,
                                      file.size(), b,
                                      [&](const char *d, size_t n) { ours.append(d, n); });
                break;
            }
        }
    } catch (const kit::Bzip2Error &) {
        ok = false;
    }
    std::string reference;
    if (flips == 0 && (!ok || ours != plain))
        std::abort(); // an undamaged file must read back exactly
    if (Reference(file, 4 * plain.size() + (1 << 20), reference) && (!ok || ours != reference))
        std::abort(); // libbz2 reads it, so must we, to the same bytes
    return 0;
}
