#include "lh5_encoder.h"

#include "bit_writer.h"
#include "huffman.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace brenvik::lzh {
namespace {

constexpr int kWindow = 8192; // -lh5-: 13-bit dictionary
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kNC = 256 + kMaxMatch - kMinMatch + 1; // literals, then lengths 3..256
constexpr int kNP = 14;                              // dictionary bits + 1
constexpr int kNT = 19;
constexpr int kCBit = 9;
constexpr int kTBit = 5;
constexpr int kHashBits = 15;
constexpr int kHashSize = 1 << kHashBits;
// Twice the window, so that a chain link of any position inside the window
// is never overwritten before that position leaves the window.
constexpr int kPrevSize = 2 * kWindow;
constexpr int kPrevMask = kPrevSize - 1;
// A multiple of kPrevSize: sliding by whole multiples keeps the chain slots.
constexpr int kBufSize = 8 * kPrevSize;
constexpr int kLookahead = kMaxMatch + kMinMatch + 1;
// Codes held back so that the last block is never short.
constexpr int kTail = 1024;
// A 3-byte match this far back costs more bits than three literals.
constexpr int kTooFar = 4096;
// Short matches are checked against the bit costs of the last block's
// tables, and dropped when their literals would cost no more.
constexpr int kCheckedLength = 4;

int BitLength(unsigned v) {
    return v == 0 ? 0 : 32 - __builtin_clz(v);
}

} // namespace

struct Lh5Encoder::State {
    Sink sink;
    Lh5Options opt;

    std::vector<uint8_t> buf = std::vector<uint8_t>(kBufSize + 8, 0);
    int fill = 0;
    int pos = 0;
    std::vector<int32_t> head = std::vector<int32_t>(kHashSize, -1);
    std::vector<int32_t> prev = std::vector<int32_t>(kPrevSize, -1);

    int match_length = kMinMatch - 1;
    int match_dist = 0;
    bool match_available = false;

    std::vector<uint16_t> codes;
    std::vector<uint16_t> dists;
    int tokens = 0;
    int blocks = 0; // blocks written

    // Code lengths of the last block, as cost estimates; unused symbols count 16.
    uint8_t cost_c[kNC] = {};
    uint8_t cost_p[kNP] = {};
    bool have_costs = false;

    BitWriter bits;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    bool finished = false;
    bool primed = false;  // the stream continues one coded before: its first block is not the first
    bool discard = false; // priming: codes only feed the cost estimates

    int32_t Insert(int p) {
        const uint8_t *b = &buf[p];
        const uint32_t key = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
        const uint32_t h = (key * 0x9E3779B1u) >> (32 - kHashBits);
        const int32_t old = head[h];
        prev[p & kPrevMask] = old;
        head[h] = p;
        return old;
    }

    static int MatchLength(const uint8_t *a, const uint8_t *b, int max_len) {
        int len = 0;
        while (len < max_len) {
            uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (x != y) {
                len += __builtin_ctzll(x ^ y) >> 3;
                break;
            }
            len += 8;
        }
        return std::min(len, max_len);
    }

    // Longest match for `pos` that beats prev_len, or kMinMatch-1.
    int LongestMatch(int32_t cand, int prev_len, int *dist) {
        const int max_len = std::min(kMaxMatch, fill - pos);
        int best = prev_len;
        if (best >= max_len)
            return kMinMatch - 1;
        int chain = opt.max_chain;
        if (prev_len >= opt.good_length)
            chain >>= 2;
        const int nice = std::min(opt.nice_length, max_len);
        const int limit = pos - kWindow;
        const uint8_t *scan = &buf[pos];
        int best_dist = 0;
        while (cand >= limit && cand >= 0 && chain-- > 0) {
            const uint8_t *m = &buf[cand];
            if (m[best] == scan[best] && m[0] == scan[0] && m[1] == scan[1]) {
                const int len = MatchLength(m, scan, max_len);
                if (len > best) {
                    best = len;
                    best_dist = pos - cand;
                    if (len >= nice)
                        break;
                }
            }
            cand = prev[cand & kPrevMask];
        }
        if (best_dist == 0)
            return kMinMatch - 1;
        *dist = best_dist;
        return best;
    }

    bool WorthIt(int length, int dist) const {
        if (length < kMinMatch)
            return true;
        if (!have_costs)
            return length > kMinMatch || dist <= kTooFar;
        const int p = BitLength(static_cast<unsigned>(dist - 1));
        const int match_bits = cost_c[256 + length - kMinMatch] + cost_p[p] + (p > 1 ? p - 1 : 0);
        int literal_bits = 0;
        for (int i = 0; i < length; ++i)
            literal_bits += cost_c[buf[pos + i]];
        // One bit of slack: a match also splits the literal run around it.
        return match_bits + 1 < literal_bits;
    }

    void Literal(uint8_t c) { Append(c, 0); }

    void Match(int length, int dist) {
        Append(static_cast<uint16_t>(256 + length - kMinMatch), static_cast<uint16_t>(dist - 1));
    }

    // Blocks are written block_tokens at a time, but kTail more codes are
    // held back first, so that the last block of a stream is never a
    // short one (see EmitFinalBlock).
    void Append(uint16_t code, uint16_t dist) {
        codes[tokens] = code;
        dists[tokens] = dist;
        if (++tokens == opt.block_tokens) {
            UpdateCosts(tokens);
            if (discard)
                tokens = 0;
        }
        if (tokens < static_cast<int>(codes.size()))
            return;
        EmitBlock(opt.block_tokens);
        tokens -= opt.block_tokens;
        std::copy(codes.begin() + opt.block_tokens, codes.end(), codes.begin());
        std::copy(dists.begin() + opt.block_tokens, dists.end(), dists.begin());
    }

    // Lazy evaluation: a match found at one position is kept back until the
    // next position has shown it has no longer one.
    void Compress(bool flush) {
        for (;;) {
            const int lookahead = fill - pos;
            if (lookahead == 0 || (lookahead < kLookahead && !flush))
                break;
            int32_t hash_head = -1;
            if (lookahead >= kMinMatch)
                hash_head = Insert(pos);
            const int prev_length = match_length;
            const int prev_dist = match_dist;
            match_length = kMinMatch - 1;
            if (hash_head >= 0 && prev_length < opt.lazy_length && pos - hash_head <= kWindow) {
                match_length = LongestMatch(hash_head, prev_length, &match_dist);
                if (match_length <= kCheckedLength && !WorthIt(match_length, match_dist))
                    match_length = kMinMatch - 1;
            }
            if (prev_length >= kMinMatch && match_length <= prev_length) {
                Match(prev_length, prev_dist);
                const int end = pos - 1 + prev_length;
                for (int p = pos + 1; p < end; ++p)
                    if (fill - p >= kMinMatch)
                        Insert(p);
                pos = end;
                match_available = false;
                match_length = kMinMatch - 1;
            } else if (match_available) {
                Literal(buf[pos - 1]);
                ++pos;
            } else {
                match_available = true;
                ++pos;
            }
        }
        if (flush && match_available) {
            Literal(buf[pos - 1]);
            match_available = false;
        }
    }

    // Takes `size` bytes into the window, coding what can be coded as it fills.
    void Feed(const uint8_t *data, size_t size) {
        while (size > 0) {
            if (fill == kBufSize)
                Slide();
            const size_t take = std::min(size, static_cast<size_t>(kBufSize - fill));
            std::memcpy(buf.data() + fill, data, take);
            fill += static_cast<int>(take);
            data += take;
            size -= take;
            Compress(false);
        }
    }

    void Slide() {
        const int shift = ((pos - kWindow - 2) / kPrevSize) * kPrevSize;
        if (shift <= 0)
            return;
        std::memmove(buf.data(), buf.data() + shift, fill - shift);
        fill -= shift;
        pos -= shift;
        auto rebase = [shift](int32_t &v) { v = v >= shift ? v - shift : -1; };
        std::for_each(head.begin(), head.end(), rebase);
        std::for_each(prev.begin(), prev.end(), rebase);
    }

    // Where a Huffman code was read from, and how far its table's longest
    // code reaches: the look-ahead some decoders take there.
    struct Read {
        uint64_t at;
        int width;
    };

    // The writer of the block being coded, and the reads to record (final
    // block only).
    BitWriter *out = &bits;
    std::vector<Read> *reads = nullptr;

    void PutCode(const uint16_t *code, const uint8_t *len, int sym, int width) {
        if (reads)
            reads->push_back({out->BitCount(), width});
        out->Put(len[sym], code[sym]);
    }

    static int MaxLength(const uint8_t *len, int n) { return *std::max_element(len, len + n); }

    // T and P tables: lengths 0..6 in 3 bits, 7..16 as (len-4) ones and a
    // zero; for T, a 2-bit count of zeros skipped after the third entry.
    void WritePtLengths(const uint8_t *len, int n, int count_bits, int skip_after) {
        while (n > 0 && len[n - 1] == 0)
            --n;
        out->Put(count_bits, n);
        int i = 0;
        while (i < n) {
            const int k = len[i++];
            if (k <= 6)
                out->Put(3, k);
            else
                out->Put(k - 3, (1u << (k - 3)) - 2);
            if (i == skip_after) {
                while (i < 6 && len[i] == 0)
                    ++i;
                out->Put(2, i - 3);
            }
        }
    }

    static int UsedCLengths(const uint8_t *c_len) {
        int n = kNC;
        while (n > 0 && c_len[n - 1] == 0)
            --n;
        return n;
    }

    // The C table's code lengths as the T alphabet codes them: a length k as symbol k + 2, runs
    // of zeros as symbol 0 (one zero), 1 (3 to 18 zeros, 4 more bits), 0 then 1 (19 zeros) or
    // 2 (20 and more, kCBit more bits). `emit(symbol, extra bits, extra value)` gets each, the
    // extra bits 0 where none follow.
    template <typename Emit> static void ForEachCLength(const uint8_t *c_len, Emit emit) {
        const int n = UsedCLengths(c_len);
        int i = 0;
        while (i < n) {
            const int k = c_len[i++];
            if (k != 0) {
                emit(k + 2, 0, 0);
                continue;
            }
            int count = 1;
            while (i < n && c_len[i] == 0) {
                ++i;
                ++count;
            }
            if (count <= 2) {
                for (int j = 0; j < count; ++j)
                    emit(0, 0, 0);
            } else if (count <= 18) {
                emit(1, 4, count - 3);
            } else if (count == 19) {
                emit(0, 0, 0);
                emit(1, 4, 15);
            } else {
                emit(2, kCBit, count - 20);
            }
        }
    }

    static void CountTFreq(const uint8_t *c_len, uint32_t *t_freq) {
        ForEachCLength(c_len, [&](int symbol, int, int) { ++t_freq[symbol]; });
    }

    void WriteCLengths(const uint8_t *c_len, const uint8_t *t_len, const uint16_t *t_code) {
        const int width = MaxLength(t_len, kNT);
        out->Put(kCBit, UsedCLengths(c_len));
        ForEachCLength(c_len, [&](int symbol, int bits, int value) {
            PutCode(t_code, t_len, symbol, width);
            if (bits != 0)
                out->Put(bits, value);
        });
    }

    static int OnlySymbol(const uint32_t *freq, int n) {
        for (int i = 0; i < n; ++i)
            if (freq[i] != 0)
                return i;
        return 0;
    }

    struct Tables {
        uint32_t c_freq[kNC] = {};
        uint32_t p_freq[kNP] = {};
        uint8_t c_len[kNC] = {};
        uint8_t p_len[kNP] = {};
        int c_used = 0;
        int p_used = 0;
    };

    void BuildTables(int count, Tables &t) const {
        for (int i = 0; i < count; ++i) {
            ++t.c_freq[codes[i]];
            if (codes[i] >= 256)
                ++t.p_freq[BitLength(dists[i])];
        }
        t.c_used = BuildCodeLengths(t.c_freq, kNC, kMaxCodeLength, t.c_len);
        t.p_used = BuildCodeLengths(t.p_freq, kNP, kMaxCodeLength, t.p_len);
    }

    // Writes codes[0..count) as one block with the tables `t`.
    void WriteBlock(int count, const Tables &t) {
        uint8_t t_len[kNT] = {};
        uint16_t c_code[kNC], p_code[kNP], t_code[kNT];
        BuildCanonicalCodes(t.c_len, kNC, c_code);
        BuildCanonicalCodes(t.p_len, kNP, p_code);

        out->Put(16, static_cast<uint32_t>(count));
        if (t.c_used >= 2) {
            uint32_t t_freq[kNT] = {};
            CountTFreq(t.c_len, t_freq);
            const int t_used = BuildCodeLengths(t_freq, kNT, kMaxCodeLength, t_len);
            BuildCanonicalCodes(t_len, kNT, t_code);
            if (t_used >= 2) {
                WritePtLengths(t_len, kNT, kTBit, 3);
            } else {
                out->Put(kTBit, 0);
                out->Put(kTBit, OnlySymbol(t_freq, kNT));
            }
            WriteCLengths(t.c_len, t_len, t_code);
        } else {
            // One symbol: it takes no bits per use.
            out->Put(kTBit, 0);
            out->Put(kTBit, 0);
            out->Put(kCBit, 0);
            out->Put(kCBit, OnlySymbol(t.c_freq, kNC));
        }
        if (t.p_used >= 2) {
            WritePtLengths(t.p_len, kNP, opt.p_count_bits, -1);
        } else {
            out->Put(opt.p_count_bits, 0);
            out->Put(opt.p_count_bits, OnlySymbol(t.p_freq, kNP));
        }

        const int c_width = MaxLength(t.c_len, kNC);
        const int p_width = MaxLength(t.p_len, kNP);
        for (int i = 0; i < count; ++i) {
            const unsigned code = codes[i];
            PutCode(c_code, t.c_len, static_cast<int>(code), c_width);
            if (code < 256)
                continue;
            const unsigned d = dists[i];
            const int p = BitLength(d);
            PutCode(p_code, t.p_len, p, p_width);
            if (p > 1)
                out->Put(p - 1, d & ((1u << (p - 1)) - 1));
        }
    }

    void EmitBlock(int count) {
        Tables t;
        BuildTables(count, t);
        WriteBlock(count, t);
        ++blocks;
        Drain();
    }

    // The cost estimates follow each block as soon as its codes are all
    // chosen, not when it is written out.
    void UpdateCosts(int count) {
        Tables t;
        BuildTables(count, t);
        for (int i = 0; i < kNC; ++i)
            cost_c[i] = t.c_len[i] ? t.c_len[i] : (t.c_used == 1 && t.c_freq[i] ? 1 : 16);
        for (int i = 0; i < kNP; ++i)
            cost_p[i] = t.p_len[i] ? t.p_len[i] : (t.p_used == 1 && t.p_freq[i] ? 1 : 16);
        have_costs = true;
    }

    // The end of the stream has to suit two decoders at once:
    // - libarchive refills a 64-bit bit cache at the start of each block and
    //   takes a refill that cannot be completed for the end of the data; so
    //   a block after the first must start at least 64 bits before the end,
    //   and nothing may follow the last block but the padding of its byte.
    // - unar looks ahead as many bits as the longest code of a table when it
    //   reads a code, and fails when that passes the end of the data.
    // The first holds because the last block gets at least kTail codes (a
    // lone symbol gets a 1-bit code beside an unused one). For the second,
    // the last code's symbols get their tables' longest codes, and where a
    // read still looks past the end, the last symbol's code is made one bit
    // longer (splitting it with an unused symbol) until none does.
    void EmitFinalBlock() {
        Tables t;
        BuildTables(tokens, t);
        if ((blocks > 0 || primed) && t.c_used == 1) {
            const int only = OnlySymbol(t.c_freq, kNC);
            t.c_len[only] = 1;
            t.c_len[only == 0 ? 1 : 0] = 1;
            t.c_used = 2;
        }
        const uint16_t last = codes[tokens - 1];
        if (t.c_used >= 2) {
            uint8_t *longest = std::max_element(t.c_len, t.c_len + kNC);
            std::swap(*longest, t.c_len[last]);
        }
        if (last >= 256 && t.p_used >= 2) {
            const int p = BitLength(dists[tokens - 1]);
            uint8_t *longest = std::max_element(t.p_len, t.p_len + kNP);
            std::swap(*longest, t.p_len[p]);
        }
        // The block's bit alignment in the member is not known here when the stream continues
        // others coded elsewhere; the check takes the worst one, a block that ends on a byte.
        BitWriter block;
        std::vector<Read> recorded;
        for (;;) {
            block = BitWriter();
            recorded.clear();
            out = &block;
            reads = &recorded;
            WriteBlock(tokens, t);
            out = &bits;
            reads = nullptr;
            const uint64_t end = block.BitCount();
            bool fits = true;
            for (const Read &r : recorded)
                fits = fits && end - r.at >= static_cast<uint64_t>(r.width);
            if (fits || t.c_used < 2 || t.c_len[last] >= kMaxCodeLength)
                break;
            uint8_t *unused = std::find(t.c_len, t.c_len + kNC, 0);
            if (unused == t.c_len + kNC)
                break;
            ++t.c_len[last];
            *unused = t.c_len[last];
        }
        bits.Append(block);
        ++blocks;
    }

    void Drain() {
        std::vector<uint8_t> &out = bits.Bytes();
        if (out.empty())
            return;
        bytes_out += out.size();
        sink(out.data(), out.size());
        out.clear();
    }
};

Lh5Encoder::Lh5Encoder(Sink sink, Lh5Options options) : state_(std::make_unique<State>()) {
    options.block_tokens = std::clamp(options.block_tokens, 1, 65535 - kTail);
    options.max_chain = std::max(options.max_chain, 1);
    options.p_count_bits = options.p_count_bits == 5 ? 5 : 4;
    state_->sink = std::move(sink);
    state_->opt = options;
    state_->codes.resize(options.block_tokens + kTail);
    state_->dists.resize(options.block_tokens + kTail);
}

Lh5Encoder::~Lh5Encoder() = default;

void Lh5Encoder::Prime(const uint8_t *data, size_t size) {
    State &s = *state_;
    if (size == 0)
        return;
    // The bytes are coded and the codes dropped: the window and the cost estimates then stand
    // about where a stream coding them would have left them.
    s.discard = true;
    s.Feed(data, size);
    s.Compress(true);
    if (!s.have_costs && s.tokens >= kTail)
        s.UpdateCosts(s.tokens);
    s.tokens = 0;
    s.match_length = kMinMatch - 1;
    s.discard = false;
    s.primed = true;
}

void Lh5Encoder::Write(const uint8_t *data, size_t size) {
    State &s = *state_;
    s.bytes_in += size;
    s.Feed(data, size);
}

void Lh5Encoder::Finish() {
    State &s = *state_;
    if (s.finished)
        return;
    s.finished = true;
    s.Compress(true);
    if (s.tokens > 0)
        s.EmitFinalBlock();
    s.bits.PadToByte();
    s.Drain();
}

uint32_t Lh5Encoder::FinishPart(int *bits, bool last) {
    State &s = *state_;
    *bits = 0;
    if (s.finished)
        return 0;
    s.finished = true;
    s.Compress(true);
    // A block holds at most 65535 codes; the held-back tail fits beside block_tokens.
    if (s.tokens > 0 && last)
        s.EmitFinalBlock();
    else if (s.tokens > 0)
        s.EmitBlock(s.tokens);
    const uint32_t value = s.bits.TakePartialByte(bits);
    s.Drain();
    return value;
}

uint64_t Lh5Encoder::BytesIn() const {
    return state_->bytes_in;
}
uint64_t Lh5Encoder::BytesOut() const {
    return state_->bytes_out;
}

} // namespace brenvik::lzh
