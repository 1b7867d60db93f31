#include "kit_bzip2_encode.h"

#include "kit_bzip2_format.h"

#include <divsufsort.h>
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace kit {

namespace {

// A block closes once its run-length output reaches this; the last run adds at most 4 bytes
// more, which keeps it under the 900,000 a level-9 reader allows.
constexpr size_t kBlockFill = 899981;
constexpr size_t kBlockRoom = kBlockFill + 4;
constexpr int kGroupSize = kBzip2GroupSize;
constexpr int kMaxGroups = kBzip2MaxGroups;
constexpr int kMaxAlpha = kBzip2MaxAlpha;
constexpr int kMaxCodeLen = 17;
constexpr int kRefinements = 3;
// Bytes of the block's start copied after its end before the suffix sort: enough, for all but
// long repeats, that the suffix order is the rotation order (see SortRotations).
constexpr size_t kWrapBytes = 4096;

class BitWriter {
public:
    explicit BitWriter(std::string &out) : out_(out), start_(out.size()) {}
    // The low `n` bits of v (n <= 32, v < 2^n), most significant first.
    void Put(int n, uint32_t v) {
        acc_ = (acc_ << n) | v;
        bits_ += n;
        while (bits_ >= 8) {
            bits_ -= 8;
            out_.push_back(static_cast<char>(acc_ >> bits_));
        }
    }
    void Put48(uint64_t v) {
        Put(24, static_cast<uint32_t>(v >> 24));
        Put(24, static_cast<uint32_t>(v & 0xFFFFFF));
    }
    uint64_t Bits() const {
        return 8 * uint64_t{out_.size() - start_} + static_cast<unsigned>(bits_);
    }
    void Flush() {
        if (bits_ > 0)
            Put(8 - bits_, 0);
    }

private:
    std::string &out_;
    size_t start_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// One worker's buffers, kept between blocks: making them costs as much as a small block. The
// suffix array, once read, takes the move-to-front symbols (there are at most n + 1).
struct Work {
    static constexpr size_t kUsual = kBlockRoom + kWrapBytes;
    std::vector<uint8_t> text; // the block, then the copy of its start
    std::vector<saidx_t> sa;
    std::vector<uint8_t> bwt;
    void Ready() {
        // The block twice over is rare: give its room back.
        if (text.size() != kUsual) {
            text = std::vector<uint8_t>(kUsual);
            sa = std::vector<saidx_t>(kUsual);
            bwt.resize(kBlockRoom);
        }
    }
};

// One Work a thread, whichever of the entry points below it serves.
Work &ThreadWork() {
    thread_local Work work;
    return work;
}

// Where the next run of four equal bytes starts in p[0, n), or n. Sixteen starts a step.
size_t NextRun(const uint8_t *p, size_t n) {
    size_t i = 0;
    for (; i + 19 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 2));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 3));
        __m128i all = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)),
                                    _mm_cmpeq_epi8(c, d));
        if (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(all)))
            return i + static_cast<size_t>(__builtin_ctz(m));
    }
    for (; i + 4 <= n; ++i)
        if (p[i] == p[i + 1] && p[i] == p[i + 2] && p[i] == p[i + 3])
            return i;
    return n;
}

// Run-length codes data[pos, size) into `block` (a run of 4 to 255 equal bytes as four of
// them and a count byte; anything else as it is) until the block is full. Returns where it
// stopped; `n` gets the block's length and `crc` the CRC of the input bytes taken.
size_t FillBlock(const uint8_t *data, size_t size, size_t pos, uint8_t *block, size_t &n,
                 uint32_t &crc) {
    n = 0;
    size_t from = pos;
    while (pos < size && n < kBlockFill) {
        size_t plain = NextRun(data + pos, size - pos);
        size_t take = std::min(plain, kBlockFill - n);
        std::memcpy(block + n, data + pos, take);
        n += take;
        pos += take;
        if (take < plain || pos == size || n >= kBlockFill)
            break;
        uint8_t b = data[pos];
        size_t most = std::min<size_t>(255, size - pos), len = 4;
        while (len < most && data[pos + len] == b)
            ++len;
        std::memset(block + n, b, 4);
        block[n + 4] = static_cast<uint8_t>(len - 4);
        n += 5;
        pos += len;
    }
    crc = ~Bzip2Crc(0xFFFFFFFFu, data + from, pos - from);
    return pos;
}

// The last column of the block's sorted cyclic rotations into w.bwt; returns the row of the
// rotation starting at 0. The suffix array of the block followed by a copy of its first
// `extra` bytes lists the rotations in order unless some suffix of it is a proper prefix of
// another; if one is, so is the one at n-1 (the property carries to each later start), which
// one comparison with its neighbour in the array tells. When it is, the block repeats
// something longer than the copy, and the suffix array of the block twice over is used:
// there every suffix before n holds a whole rotation.
uint32_t SortRotations(Work &w, size_t n) {
    for (size_t extra : {std::min(n, kWrapBytes), n}) {
        size_t m = n + extra;
        if (w.text.size() < m) {
            w.text.resize(m);
            w.sa.resize(m);
        }
        uint8_t *t = w.text.data();
        std::memcpy(t + n, t, extra);
        saidx_t *sa = w.sa.data();
        if (divsufsort(t, sa, static_cast<saidx_t>(m)) != 0)
            throw std::runtime_error("bzip2: out of memory");
        uint8_t *out = w.bwt.data();
        size_t r = 0, lastAt = 0;
        uint32_t origin = 0;
        for (size_t k = 0; k < m; ++k) {
            size_t s = static_cast<size_t>(sa[k]);
            if (s >= n)
                continue;
            if (s == 0) {
                origin = static_cast<uint32_t>(r);
                out[r++] = t[n - 1];
            } else {
                if (s == n - 1)
                    lastAt = k;
                out[r++] = t[s - 1];
            }
        }
        if (extra == n)
            return origin;
        bool repeats = false;
        if (lastAt + 1 < m) {
            size_t x = static_cast<size_t>(sa[lastAt + 1]), len = extra + 1;
            repeats = m - x > len && std::memcmp(t + x, t + n - 1, len) == 0;
        }
        if (!repeats)
            return origin;
    }
    return 0; // not reached: the second pass always returns
}

// Move-to-front with runs of the front symbol as RUNA/RUNB digits (0 and 1), then the end
// symbol. Returns the count of symbols written to `out`; `freq` counts them.
size_t MoveToFront(const uint8_t *bwt, size_t n, const uint8_t *seq, int inUse, saidx_t *out,
                   uint32_t *freq) {
    alignas(16) uint8_t list[256] = {};
    for (int i = 0; i < inUse; ++i)
        list[i] = static_cast<uint8_t>(i);
    const __m128i kIndex = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    size_t o = 0, zeros = 0;
    auto flush = [&] {
        if (zeros == 0)
            return;
        // Bijective base 2, least significant digit first: RUNA is 1, RUNB 2 of each weight.
        for (size_t z = zeros - 1;; z = (z - 2) / 2) {
            saidx_t s = static_cast<saidx_t>(z & 1);
            out[o++] = s;
            ++freq[s];
            if (z < 2)
                break;
        }
        zeros = 0;
    };
    // The first sixteen places stay in a register; the move there is one shift and blend.
    // Further places (rarer) go through memory and a memmove.
    __m128i head = _mm_load_si128(reinterpret_cast<const __m128i *>(list));
    for (size_t i = 0; i < n; ++i) {
        uint8_t s = seq[bwt[i]];
        if (static_cast<uint8_t>(_mm_cvtsi128_si32(head)) == s) {
            ++zeros;
            continue;
        }
        flush();
        const __m128i key = _mm_set1_epi8(static_cast<char>(s));
        unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, key)));
        size_t j;
        if (hit) {
            j = static_cast<size_t>(__builtin_ctz(hit));
            __m128i take = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(j + 1)), kIndex);
            head = _mm_or_si128(_mm_and_si128(take, _mm_slli_si128(head, 1)),
                                _mm_andnot_si128(take, head));
            head = _mm_insert_epi16(head, (_mm_extract_epi16(head, 0) & 0xFF00) | s, 0);
        } else {
            _mm_store_si128(reinterpret_cast<__m128i *>(list), head);
            for (j = 16;; j += 16) {
                __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(list + j));
                hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, key)));
                if (hit)
                    break;
            }
            j += static_cast<size_t>(__builtin_ctz(hit));
            std::memmove(list + 1, list, j);
            list[0] = s;
            head = _mm_load_si128(reinterpret_cast<const __m128i *>(list));
        }
        out[o++] = static_cast<saidx_t>(j + 1);
        ++freq[j + 1];
    }
    flush();
    out[o++] = static_cast<saidx_t>(inUse + 1);
    ++freq[inUse + 1];
    return o;
}

// Huffman code lengths for `alpha` symbols, none longer than kMaxCodeLen; every symbol gets a
// code (a table must code all of them). Too deep a tree is built again from flattened weights.
void MakeLengths(const uint32_t *freq, int alpha, uint8_t *len) {
    uint64_t weight[2 * kMaxAlpha];
    int parent[2 * kMaxAlpha], depth[2 * kMaxAlpha], order[kMaxAlpha];
    for (int v = 0; v < alpha; ++v)
        weight[v] = freq[v] ? 2 * uint64_t{freq[v]} : 1;
    for (;;) {
        std::iota(order, order + alpha, 0);
        std::stable_sort(order, order + alpha, [&](int a, int b) { return weight[a] < weight[b]; });
        // Two queues: the sorted leaves and the inner nodes, made in order of weight.
        int leaf = 0, inner = alpha, next = alpha;
        auto take = [&] {
            if (leaf < alpha && (inner == next || weight[order[leaf]] <= weight[inner]))
                return order[leaf++];
            return inner++;
        };
        while (next < 2 * alpha - 1) {
            int a = take(), b = take();
            weight[next] = weight[a] + weight[b];
            parent[a] = parent[b] = next;
            ++next;
        }
        int root = 2 * alpha - 2, deepest = 0;
        depth[root] = 0;
        for (int i = root - 1; i >= 0; --i)
            depth[i] = depth[parent[i]] + 1;
        for (int v = 0; v < alpha; ++v)
            deepest = std::max(deepest, depth[v]);
        if (deepest <= kMaxCodeLen) {
            for (int v = 0; v < alpha; ++v)
                len[v] = static_cast<uint8_t>(depth[v]);
            return;
        }
        for (int v = 0; v < alpha; ++v)
            weight[v] = 1 + weight[v] / 2;
    }
}

// The Huffman stage of one block: tables, selectors, then the coded symbols.
void WriteSymbols(BitWriter &bw, const saidx_t *mtf, size_t count, const uint32_t *freq,
                  int alpha) {
    int groups = count < 200 ? 2 : count < 600 ? 3 : count < 1200 ? 4 : count < 2400 ? 5 : 6;
    size_t selectors = (count + kGroupSize - 1) / kGroupSize;
    uint8_t len[kMaxGroups][kMaxAlpha];

    // First tables: each cheap on its own stretch of symbols, the stretches of about equal
    // frequency.
    size_t remaining = count;
    int lo = 0;
    for (int t = 0; t < groups; ++t) {
        int left = groups - t, hi = lo;
        size_t target = remaining / static_cast<size_t>(left), got = 0;
        int bound = t == groups - 1 ? alpha : alpha - (left - 1);
        while (hi < bound && (hi == lo || got < target || t == groups - 1))
            got += freq[hi++];
        for (int v = 0; v < alpha; ++v)
            len[t][v] = v >= lo && v < hi ? 0 : 15;
        remaining -= got;
        lo = std::max(lo, hi);
    }

    std::vector<uint8_t> selector(selectors);
    for (int pass = 0; pass < kRefinements; ++pass) {
        // Costs of a symbol in all tables at once: four 16-bit lanes in one word, two in another
        // (a group of 50 costs at most 850 in a lane).
        uint64_t packLo[kMaxAlpha], packHi[kMaxAlpha];
        for (int v = 0; v < alpha; ++v) {
            uint64_t l[kMaxGroups] = {};
            for (int t = 0; t < groups; ++t)
                l[t] = len[t][v];
            packLo[v] = l[0] | l[1] << 16 | l[2] << 32 | l[3] << 48;
            packHi[v] = l[4] | l[5] << 16;
        }
        uint32_t used[kMaxGroups][kMaxAlpha] = {};
        for (size_t g = 0; g < selectors; ++g) {
            size_t beg = g * kGroupSize, end = std::min(beg + kGroupSize, count);
            uint64_t a = 0, b = 0;
            for (size_t i = beg; i < end; ++i) {
                a += packLo[mtf[i]];
                b += packHi[mtf[i]];
            }
            uint32_t cost[kMaxGroups] = {
                static_cast<uint32_t>(a & 0xFFFF),       static_cast<uint32_t>(a >> 16 & 0xFFFF),
                static_cast<uint32_t>(a >> 32 & 0xFFFF), static_cast<uint32_t>(a >> 48),
                static_cast<uint32_t>(b & 0xFFFF),       static_cast<uint32_t>(b >> 16 & 0xFFFF)};
            int best = 0;
            for (int t = 1; t < groups; ++t)
                if (cost[t] < cost[best])
                    best = t;
            selector[g] = static_cast<uint8_t>(best);
            for (size_t i = beg; i < end; ++i)
                ++used[best][mtf[i]];
        }
        for (int t = 0; t < groups; ++t)
            MakeLengths(used[t], alpha, len[t]);
    }

    bw.Put(3, static_cast<uint32_t>(groups));
    bw.Put(15, static_cast<uint32_t>(selectors));
    uint8_t order[kMaxGroups] = {0, 1, 2, 3, 4, 5};
    for (size_t g = 0; g < selectors; ++g) {
        int j = 0;
        while (order[j] != selector[g])
            ++j;
        std::memmove(order + 1, order, static_cast<size_t>(j));
        order[0] = selector[g];
        bw.Put(j + 1, ((1u << j) - 1) << 1); // j ones, then a zero
    }
    uint32_t code[kMaxGroups][kMaxAlpha];
    for (int t = 0; t < groups; ++t) {
        int cur = len[t][0];
        bw.Put(5, static_cast<uint32_t>(cur));
        for (int v = 0; v < alpha; ++v) {
            for (; cur < len[t][v]; ++cur)
                bw.Put(2, 2);
            for (; cur > len[t][v]; --cur)
                bw.Put(2, 3);
            bw.Put(1, 0);
        }
        // Canonical codes: shorter first, in symbol order within a length.
        uint32_t next = 0;
        for (int l = 1; l <= kMaxCodeLen; ++l, next <<= 1)
            for (int v = 0; v < alpha; ++v)
                if (len[t][v] == l)
                    code[t][v] = next++;
    }
    for (size_t g = 0; g < selectors; ++g) {
        const uint8_t *l = len[selector[g]];
        const uint32_t *c = code[selector[g]];
        size_t beg = g * kGroupSize, end = std::min(beg + kGroupSize, count);
        for (size_t i = beg; i < end; ++i)
            bw.Put(l[mtf[i]], c[mtf[i]]);
    }
}

void WriteBlock(BitWriter &bw, Work &w, size_t n, uint32_t crc) {
    uint32_t origin = SortRotations(w, n);
    const uint8_t *bwt = w.bwt.data();
    bool inUse[256] = {};
    for (size_t i = 0; i < n; ++i)
        inUse[bwt[i]] = true;
    uint8_t seq[256];
    int used = 0;
    for (int b = 0; b < 256; ++b)
        if (inUse[b])
            seq[b] = static_cast<uint8_t>(used++);
    uint32_t freq[kMaxAlpha] = {};
    size_t count = MoveToFront(bwt, n, seq, used, w.sa.data(), freq);

    bw.Put48(kBzip2BlockMagic);
    bw.Put(32, crc);
    bw.Put(1, 0); // not randomised
    bw.Put(24, origin);
    uint32_t ranges = 0;
    for (int r = 0; r < 16; ++r)
        for (int b = 0; b < 16; ++b)
            if (inUse[16 * r + b])
                ranges |= 0x8000u >> r;
    bw.Put(16, ranges);
    for (int r = 0; r < 16; ++r) {
        if (!(ranges & (0x8000u >> r)))
            continue;
        uint32_t bits = 0;
        for (int b = 0; b < 16; ++b)
            if (inUse[16 * r + b])
                bits |= 0x8000u >> b;
        bw.Put(16, bits);
    }
    WriteSymbols(bw, w.sa.data(), count, freq, used + 2);
}

} // namespace

Bzip2Bits EncodeBzip2Blocks(const unsigned char *data, size_t size) {
    Work &w = ThreadWork();
    Bzip2Bits piece;
    BitWriter bw(piece.bits);
    size_t pos = 0;
    while (pos < size) {
        size_t n = 0;
        uint32_t crc = 0;
        w.Ready();
        pos = FillBlock(data, size, pos, w.text.data(), n, crc);
        WriteBlock(bw, w, n, crc);
        piece.crc = Bzip2CombineCrc(piece.crc, crc);
        ++piece.blocks;
    }
    piece.bitCount = bw.Bits();
    bw.Flush();
    return piece;
}

Bzip2Joiner::Bzip2Joiner(std::function<void(const char *, size_t)> sink) : sink_(std::move(sink)) {
    sink_("BZh9", 4);
}

void Bzip2Joiner::Append(const Bzip2Bits &piece) {
    const auto *p = reinterpret_cast<const uint8_t *>(piece.bits.data());
    const size_t whole = static_cast<size_t>(piece.bitCount / 8);
    const int rest = static_cast<int>(piece.bitCount % 8);
    if (fill_ == 0) {
        sink_(piece.bits.data(), whole);
    } else {
        // Each byte shifted by the bits left over from before.
        out_.resize(whole);
        for (size_t i = 0; i < whole; ++i) {
            acc_ = (acc_ << 8) | p[i];
            out_[i] = static_cast<char>(acc_ >> fill_);
        }
        acc_ &= (1u << fill_) - 1;
        sink_(out_.data(), out_.size());
    }
    if (rest > 0) {
        acc_ = (acc_ << rest) | (p[whole] >> (8 - rest));
        fill_ += rest;
        if (fill_ >= 8) {
            fill_ -= 8;
            const char byte = static_cast<char>(acc_ >> fill_);
            sink_(&byte, 1);
            acc_ &= (1u << fill_) - 1;
        }
    }
    // Rotating the CRC so far once a block is what the blocks before this piece add up to.
    const uint32_t k = piece.blocks % 32;
    if (k != 0)
        crc_ = (crc_ << k) | (crc_ >> (32 - k));
    crc_ ^= piece.crc;
}

void Bzip2Joiner::Finish() {
    std::string tail;
    BitWriter bw(tail);
    if (fill_ > 0)
        bw.Put(fill_, acc_);
    bw.Put48(kBzip2EndMagic);
    bw.Put(32, crc_);
    bw.Flush();
    sink_(tail.data(), tail.size());
    fill_ = 0;
    acc_ = 0;
}

void EncodeBzip2Stream(const unsigned char *data, size_t size, std::string &out) {
    Work &w = ThreadWork();
    out.append("BZh9");
    BitWriter bw(out);
    uint32_t combined = 0;
    size_t pos = 0;
    while (pos < size) {
        size_t n = 0;
        uint32_t crc = 0;
        w.Ready();
        pos = FillBlock(data, size, pos, w.text.data(), n, crc);
        WriteBlock(bw, w, n, crc);
        combined = Bzip2CombineCrc(combined, crc);
    }
    bw.Put48(kBzip2EndMagic);
    bw.Put(32, combined);
    bw.Flush();
}

} // namespace kit
