/*
 * Computes the BLAKE2sp hash, and the BLAKE2s hash it is built on, from data fed in pieces.
 * Blake2sp::Update cuts the input into 512-byte stripes and gives each of eight leaf hashes one
 * 64-byte block per stripe; Blake2sp::Final deals out what is still buffered, finishes the leaves
 * and hashes their digests in a root. Both classes keep a partly filled buffer between Updates and
 * hold a full one back until more input comes. Final changes the state without resetting it, so an
 * object serves one message.
 */
#include "blake2sp.h"

#include <algorithm>
#include <cstring>

namespace rar {
namespace {

constexpr uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Built byte by byte, so the word is little-endian on any host and p needs no alignment.
inline uint32_t Load32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

Blake2s::Blake2s(uint8_t fanout, uint8_t depth, uint32_t nodeOffset, uint8_t nodeDepth,
                 uint8_t innerLength, bool lastNode)
    : lastNode_(lastNode) {
    // The parameter block: digest length 32, no key, then the tree fields.
    uint32_t p[8] = {32u | uint32_t(fanout) << 16 | uint32_t(depth) << 24,
                     0,
                     nodeOffset,
                     uint32_t(nodeDepth) << 16 | uint32_t(innerLength) << 24,
                     0,
                     0,
                     0,
                     0};
    // The parameters go into the starting state, so two leaves that differ only in nodeOffset give
    // different digests for the same bytes.
    for (int i = 0; i < 8; ++i)
        h_[i] = kIv[i] ^ p[i];
}

// counter_ goes into v[12] and v[13], so it must already include this block's message bytes;
// callers add them first.
void Blake2s::Compress(const uint8_t *block, bool last) {
    uint32_t m[16], v[16];
    for (int i = 0; i < 16; ++i)
        m[i] = Load32(block + size_t{4} * i);
    for (int i = 0; i < 8; ++i) {
        v[i] = h_[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= uint32_t(counter_);
    v[13] ^= uint32_t(counter_ >> 32);
    // The inverted v[14] marks a final block. v[15] is inverted as well only for the last node of
    // a tree level: leaf 7 and the root.
    if (last) {
        v[14] = ~v[14];
        if (lastNode_)
            v[15] = ~v[15];
    }
    auto g = [&](int a, int b, int c, int d, uint32_t x, uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = Rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = Rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = Rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = Rotr(v[b] ^ v[c], 7);
    };
    // One round per row of kSigma: four calls mix the columns of the 4x4 state, the next four its
    // diagonals.
    for (const auto &s : kSigma) {
        g(0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i)
        h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2s::Update(const uint8_t *data, size_t n) {
    // The last block is kept back: it must be compressed with the final flag.
    while (n > 0) {
        if (bufLen_ == 64) {
            counter_ += 64;
            Compress(buf_, false);
            bufLen_ = 0;
        }
        // Whole blocks skip buf_, but exactly 64 remaining bytes are buffered, as they may be the
        // last. A fresh object given 100 bytes compresses 64 and buffers 36.
        if (bufLen_ == 0 && n > 64) {
            counter_ += 64;
            Compress(data, false);
            data += 64;
            n -= 64;
            continue;
        }
        size_t take = std::min(n, 64 - bufLen_);
        std::memcpy(buf_ + bufLen_, data, take);
        bufLen_ += take;
        data += take;
        n -= take;
    }
}

std::array<uint8_t, 32> Blake2s::Final() {
    // Only message bytes count, not the zero padding: after those 100 bytes counter_ goes from 64
    // to 100. Empty input is hashed as one zero block with counter 0.
    counter_ += bufLen_;
    std::memset(buf_ + bufLen_, 0, 64 - bufLen_);
    Compress(buf_, true);
    std::array<uint8_t, 32> out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = uint8_t(h_[i] >> (8 * j));
    return out;
}

Blake2sp::Blake2sp()
    : leaves_{Blake2s(8, 2, 0, 0, 32), Blake2s(8, 2, 1, 0, 32),      Blake2s(8, 2, 2, 0, 32),
              Blake2s(8, 2, 3, 0, 32), Blake2s(8, 2, 4, 0, 32),      Blake2s(8, 2, 5, 0, 32),
              Blake2s(8, 2, 6, 0, 32), Blake2s(8, 2, 7, 0, 32, true)} {}

void Blake2sp::Update(const uint8_t *data, size_t n) {
    constexpr size_t kStripe = sizeof buf_;
    if (bufLen_ > 0) {
        size_t take = std::min(n, kStripe - bufLen_);
        std::memcpy(buf_ + bufLen_, data, take);
        bufLen_ += take;
        data += take;
        n -= take;
        // A full stripe is only handed on once more input follows, so Final sees the tail.
        if (bufLen_ == kStripe && n > 0) {
            for (int i = 0; i < 8; ++i)
                leaves_[i].Update(buf_ + size_t{64} * i, 64);
            bufLen_ = 0;
        }
    }
    // Input is left here only when buf_ is empty, since the branch above either used it all or
    // flushed the stripe. The copy below can therefore start at offset 0.
    while (n > kStripe) {
        for (int i = 0; i < 8; ++i)
            leaves_[i].Update(data + size_t{64} * i, 64);
        data += kStripe;
        n -= kStripe;
    }
    if (n > 0) {
        std::memcpy(buf_ + bufLen_, data, n);
        bufLen_ += n;
    }
}

std::array<uint8_t, 32> Blake2sp::Final() {
    Blake2s root(8, 2, 0, 1, 32, true);
    // After 600 bytes one stripe has been dealt and 88 bytes wait: leaf 0 gets 64, leaf 1 gets 24,
    // the others nothing more. The digests must reach the root in leaf order.
    for (int i = 0; i < 8; ++i) {
        size_t at = size_t(i) * 64;
        if (bufLen_ > at)
            leaves_[i].Update(buf_ + at, std::min<size_t>(64, bufLen_ - at));
        auto leaf = leaves_[i].Final();
        root.Update(leaf.data(), leaf.size());
    }
    return root.Final();
}

} // namespace rar
