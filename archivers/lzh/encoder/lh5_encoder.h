// Streaming -lh5- encoder: LZSS over an 8 KiB window (hash chains with lazy
// matching), coded in blocks with their own Huffman tables. Memory use is
// fixed, whatever the input size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace brenvik::lzh {

struct Lh5Options {
    int max_chain = 128;      // candidates tried per position
    int good_length = 8;      // a previous match this long quarters the search
    int lazy_length = 16;     // a previous match this long is taken without a lazy search
    int nice_length = 128;    // a match this long ends the search
    int block_tokens = 16384; // codes per block (at most 64511: 1024 more may join the last)
    // Width of the P table's count field: 4 for -lh5-. With 5 the stream
    // (still within an 8 KiB window) is also a valid -lh6- or -lh7- one,
    // which tests use to reach those decoders.
    int p_count_bits = 4;
};

class Lh5Encoder {
public:
    // The sink receives the compressed bytes in order; it may throw.
    using Sink = std::function<void(const uint8_t *, size_t)>;

    explicit Lh5Encoder(Sink sink, Lh5Options options = {});
    ~Lh5Encoder();
    Lh5Encoder(const Lh5Encoder &) = delete;
    Lh5Encoder &operator=(const Lh5Encoder &) = delete;

    // The bytes that precede this stream's data in a member coded in parts: they are coded
    // and the codes dropped, so matches may reach back into them and the first block has cost
    // estimates. Call before the first Write.
    void Prime(const uint8_t *data, size_t size);
    void Write(const uint8_t *data, size_t size);
    // Codes what is left and pads the last byte; call once, at the end.
    void Finish();
    // Ends a part of a member coded in parts: what is left is coded (as the stream's last block
    // when `last`, else as ordinary blocks) and handed on in whole bytes; the bits of the last,
    // partial byte (fewer than 8) are returned unpadded, their count in *bits, for the writer
    // to join. Call once, instead of Finish.
    uint32_t FinishPart(int *bits, bool last);

    uint64_t BytesIn() const;
    uint64_t BytesOut() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace brenvik::lzh
