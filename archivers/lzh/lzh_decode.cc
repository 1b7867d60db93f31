#include "lzh_decode.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace brenvik::lzh {
namespace {

// Bits MSB first. Past the end of the member's data the reader sees zero bits, so that a code
// near the end can be looked up; consuming any of them is an error.
class BitInput {
public:
    void Start(ByteSource *source, uint64_t packed) {
        source_ = source;
        left_ = packed;
        buf_ = 0;
        count_ = real_ = 0;
        pos_ = end_ = 0;
    }
    // 1 <= n <= 32.
    uint32_t Peek(int n) {
        if (count_ < n)
            Fill();
        return static_cast<uint32_t>(buf_ >> (64 - n));
    }
    void Drop(int n) {
        if (n > real_)
            throw DataError("the compressed data ends early");
        buf_ <<= n;
        count_ -= n;
        real_ -= n;
    }
    uint32_t Bits(int n) {
        if (n == 0)
            return 0;
        const uint32_t v = Peek(n);
        Drop(n);
        return v;
    }

private:
    void Fill() {
        while (count_ <= 56) {
            if (pos_ == end_ && left_ > 0) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, sizeof in_));
                end_ = source_->Pull(in_, want);
                pos_ = 0;
                left_ = end_ == 0 ? 0 : left_ - end_;
            }
            uint8_t b = 0;
            if (pos_ < end_) {
                b = in_[pos_++];
                real_ += 8;
            }
            buf_ |= static_cast<uint64_t>(b) << (56 - count_);
            count_ += 8;
        }
    }

    ByteSource *source_ = nullptr;
    uint64_t left_ = 0;
    uint64_t buf_ = 0;
    int count_ = 0; // bits in buf_, from the top
    int real_ = 0;  // of those, bits of the member's data (the rest are padding)
    uint8_t in_[16384];
    size_t pos_ = 0, end_ = 0;
};

// A canonical prefix code of at most 16-bit codes, or a lone symbol that takes no bits.
class Huffman {
public:
    static constexpr int kMaxSymbols = 510;

    void Single(int symbol) { single_ = symbol; }

    // The lengths must make a complete code: what an encoder writes, and anything else would
    // leave bit patterns with no meaning.
    void Build(const uint8_t *lengths, int n, const char *what) {
        single_ = -1;
        std::array<uint32_t, 17> count{};
        for (int i = 0; i < n; ++i)
            ++count[lengths[i]];
        uint32_t kraft = 0;
        for (int len = 1; len <= 16; ++len)
            kraft += count[len] << (16 - len);
        if (kraft != (1u << 16))
            throw DataError(std::string("bad ") + what + " code table");
        uint32_t code = 0, offset = 0;
        for (int len = 1; len <= 16; ++len) {
            first_[len] = code;
            offset_[len] = offset;
            count_[len] = count[len];
            code = (code + count[len]) << 1;
            offset += count[len];
        }
        std::array<uint32_t, 17> next{};
        for (int len = 1; len <= 16; ++len)
            next[len] = offset_[len];
        for (int i = 0; i < n; ++i)
            if (lengths[i])
                symbols_[next[lengths[i]]++] = static_cast<uint16_t>(i);
        std::fill(std::begin(fast_), std::end(fast_), 0);
        for (int len = 1; len <= kFast; ++len)
            for (uint32_t k = 0; k < count_[len]; ++k) {
                const uint32_t c = (first_[len] + k) << (kFast - len);
                const uint16_t entry = static_cast<uint16_t>(symbols_[offset_[len] + k] << 5 | len);
                std::fill(fast_ + c, fast_ + c + (1u << (kFast - len)), entry);
            }
    }

    int Decode(BitInput &in) const {
        if (single_ >= 0)
            return single_;
        const uint32_t v = in.Peek(16);
        if (const uint16_t e = fast_[v >> (16 - kFast)]) {
            in.Drop(e & 31);
            return e >> 5;
        }
        for (int len = kFast + 1; len <= 16; ++len) {
            const uint32_t c = (v >> (16 - len)) - first_[len];
            if (c < count_[len]) {
                in.Drop(len);
                return symbols_[offset_[len] + c];
            }
        }
        throw DataError("bad code"); // not reached for a complete code
    }

private:
    static constexpr int kFast = 10;
    int single_ = 0;
    uint32_t first_[17] = {}, offset_[17] = {}, count_[17] = {};
    uint16_t symbols_[kMaxSymbols] = {};
    uint16_t fast_[1 << kFast] = {};
};

// LHarc 1's adaptive Huffman code over 314 symbols (256 literals, lengths 3 to 60): a tree
// whose nodes stay ordered by frequency, updated after each symbol; the frequencies are halved
// and the tree rebuilt when the root reaches 0x8000.
class AdaptiveHuffman {
public:
    static constexpr int kSymbols = 314;
    static constexpr int kNodes = 2 * kSymbols - 1;
    static constexpr int kRoot = kNodes - 1;

    void Reset() {
        for (int i = 0; i < kSymbols; ++i) {
            freq_[i] = 1;
            child_[i] = i + kNodes; // a leaf: the symbol, offset by kNodes
            parent_[i + kNodes] = i;
        }
        for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            child_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[kNodes] = 0xFFFF; // a sentinel above every node
        parent_[kRoot] = 0;
    }

    int Decode(BitInput &in) {
        int node = child_[kRoot];
        while (node < kNodes)
            node = child_[node + static_cast<int>(in.Bits(1))];
        const int symbol = node - kNodes;
        Update(symbol);
        return symbol;
    }

private:
    void Rebuild() {
        // Leaves first, halved, then internal nodes inserted in frequency order.
        int j = 0;
        for (int i = 0; i < kNodes; ++i)
            if (child_[i] >= kNodes) {
                freq_[j] = (freq_[i] + 1) / 2;
                child_[j] = child_[i];
                ++j;
            }
        for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
            const uint32_t f = freq_[i] + freq_[i + 1];
            int k = n;
            while (k > 0 && f < freq_[k - 1])
                --k;
            std::memmove(&freq_[k + 1], &freq_[k], (n - k) * sizeof freq_[0]);
            std::memmove(&child_[k + 1], &child_[k], (n - k) * sizeof child_[0]);
            freq_[k] = f;
            child_[k] = i;
        }
        for (int i = 0; i < kNodes; ++i) {
            const int c = child_[i];
            parent_[c] = i;
            if (c < kNodes)
                parent_[c + 1] = i;
        }
    }

    void Update(int symbol) {
        if (freq_[kRoot] == 0x8000)
            Rebuild();
        int c = parent_[symbol + kNodes];
        do {
            const uint32_t f = ++freq_[c];
            int l = c + 1;
            if (f > freq_[l]) {
                // Swap c with the last node of a lower frequency, keeping the order.
                while (f > freq_[l + 1])
                    ++l;
                freq_[c] = freq_[l];
                freq_[l] = f;
                const int i = child_[c];
                parent_[i] = l;
                if (i < kNodes)
                    parent_[i + 1] = l;
                const int j = child_[l];
                child_[l] = i;
                parent_[j] = c;
                if (j < kNodes)
                    parent_[j + 1] = c;
                child_[c] = j;
                c = l;
            }
            c = parent_[c];
        } while (c != 0);
    }

    uint32_t freq_[kNodes + 1] = {};
    int child_[kNodes] = {};
    int parent_[kNodes + kSymbols] = {};
};

struct Params {
    uint32_t window = 0;                     // bytes, a power of two
    int positionCodes = 0, positionBits = 0; // static-Huffman methods: np and its count's width
};

Params ParamsOf(Method m) {
    switch (m) {
    case Method::kStored:
        return {1, 0, 0};
    case Method::kLzs:
        return {2048, 0, 0};
    case Method::kLz5:
    case Method::kLh1:
        return {4096, 0, 0};
    case Method::kLh4:
        return {4096, 14, 4};
    case Method::kLh5:
        return {8192, 14, 4};
    case Method::kLh6:
        return {32768, 16, 5};
    case Method::kLh7:
        return {65536, 17, 5};
    }
    return {};
}

// LArc's LZSS window before the first byte: runs of each byte value, the values up and down,
// zeros and blanks, so that common short patterns are matches from the start.
void FillLz5Window(uint8_t *w) {
    uint8_t *p = w;
    for (int v = 0; v < 256; ++v)
        p = std::fill_n(p, 13, static_cast<uint8_t>(v));
    for (int v = 0; v < 256; ++v)
        *p++ = static_cast<uint8_t>(v);
    for (int v = 255; v >= 0; --v)
        *p++ = static_cast<uint8_t>(v);
    p = std::fill_n(p, 128, 0);
    std::fill(p, w + 4096, ' ');
}

} // namespace

std::optional<Method> MethodFromId(const char *id) {
    static const struct {
        const char *id;
        Method method;
    } kIds[] = {{"-lh0-", Method::kStored}, {"-lz4-", Method::kStored}, {"-lzs-", Method::kLzs},
                {"-lz5-", Method::kLz5},    {"-lh1-", Method::kLh1},    {"-lh4-", Method::kLh4},
                {"-lh5-", Method::kLh5},    {"-lh6-", Method::kLh6},    {"-lh7-", Method::kLh7}};
    for (const auto &k : kIds)
        if (std::memcmp(id, k.id, 5) == 0)
            return k.method;
    return std::nullopt;
}

struct Decoder::Impl {
    static constexpr int kLiterals = 256;
    static constexpr int kCodes = Huffman::kMaxSymbols; // literals and lengths 3-256
    static constexpr int kLengthCodes = 19;             // T: C lengths 0-16 and two run codes

    Method method = Method::kStored;
    Params params;
    BitInput in;
    ByteSource *source = nullptr;
    uint64_t storedLeft = 0;
    uint64_t left = 0; // output still to come
    uint8_t window[65536];
    uint32_t mask = 0;
    uint32_t at = 0;   // where the next byte goes in the window
    uint32_t from = 0; // where a match being copied reads next
    uint32_t copyLeft = 0;
    // -lz5-: the flags of the group being read, with a marker bit above them.
    uint32_t flags = 0;
    // The block scheme.
    uint32_t blockLeft = 0;
    Huffman t, c, p;
    AdaptiveHuffman adaptive;
    Huffman lh1Position;

    void Start(ByteSource *src, Method m, uint64_t packed, uint64_t original) {
        method = m;
        params = ParamsOf(m);
        source = src;
        left = original;
        storedLeft = packed;
        mask = params.window - 1;
        copyLeft = 0;
        flags = 0;
        blockLeft = 0;
        if (m == Method::kStored)
            return;
        in.Start(src, packed);
        switch (m) {
        case Method::kLz5:
            FillLz5Window(window);
            at = 4096 - 18;
            break;
        case Method::kLzs:
            std::fill_n(window, 2048, ' ');
            at = 2048 - 17;
            break;
        default:
            // Matches that reach before the start read blanks, as in LHarc.
            std::fill_n(window, params.window, ' ');
            at = 0;
            break;
        }
        if (m == Method::kLh1) {
            adaptive.Reset();
            // The upper 6 bits of a position: 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6,
            // 24 of 7 and 16 of 8.
            uint8_t lengths[64];
            const int perLength[] = {1, 3, 8, 12, 24, 16};
            int k = 0;
            for (int i = 0; i < 6; ++i)
                for (int j = 0; j < perLength[i]; ++j)
                    lengths[k++] = static_cast<uint8_t>(3 + i);
            lh1Position.Build(lengths, 64, "position");
        }
    }

    // A T or P table: `count` lengths in `countBits` bits, each 3 bits, 7 extended by a run of
    // 1 bits; after the `skipAfter`th length, 2 bits give a run of zero lengths.
    void ReadLengthTable(Huffman &table, int symbols, int countBits, int skipAfter,
                         const char *what) {
        const int n = static_cast<int>(in.Bits(countBits));
        if (n == 0) {
            const int only = static_cast<int>(in.Bits(countBits));
            if (only >= symbols)
                throw DataError(std::string("bad ") + what + " code table");
            table.Single(only);
            return;
        }
        if (n > symbols)
            throw DataError(std::string("bad ") + what + " code table");
        uint8_t lengths[32] = {};
        for (int i = 0; i < n;) {
            uint32_t len = in.Bits(3);
            if (len == 7)
                while (in.Bits(1)) {
                    if (++len > 16)
                        throw DataError(std::string("bad ") + what + " code table");
                }
            lengths[i++] = static_cast<uint8_t>(len);
            if (i == skipAfter)
                i += static_cast<int>(in.Bits(2)); // zeros already there
        }
        table.Build(lengths, symbols, what);
    }

    void ReadLiteralTable() {
        const int n = static_cast<int>(in.Bits(9));
        if (n == 0) {
            const int only = static_cast<int>(in.Bits(9));
            if (only >= kCodes)
                throw DataError("bad literal/length code table");
            c.Single(only);
            return;
        }
        if (n > kCodes)
            throw DataError("bad literal/length code table");
        uint8_t lengths[kCodes] = {};
        for (int i = 0; i < n;) {
            const int code = t.Decode(in);
            if (code > 2) {
                lengths[i++] = static_cast<uint8_t>(code - 2);
                continue;
            }
            const int zeros = code == 0   ? 1
                              : code == 1 ? 3 + static_cast<int>(in.Bits(4))
                                          : 20 + static_cast<int>(in.Bits(9));
            if (zeros > n - i)
                throw DataError("bad literal/length code table");
            i += zeros;
        }
        c.Build(lengths, kCodes, "literal/length");
    }

    // A match of `length` bytes `distance` + 1 back.
    void StartMatch(uint32_t length, uint32_t distance) {
        if (distance >= params.window)
            throw DataError("a match reaches beyond the window");
        StartCopy(length, at - distance - 1);
    }
    void StartCopy(uint32_t length, uint32_t source) {
        if (length > left)
            throw DataError("the data decodes past the original size");
        from = source & mask;
        copyLeft = length;
    }
    void Literal(uint8_t b, uint8_t *out, size_t &done) {
        if (left == 0)
            throw DataError("the data decodes past the original size");
        window[at] = b;
        at = (at + 1) & mask;
        out[done++] = b;
        --left;
    }

    // One item: a literal (written to out) or the start of a match.
    void Item(uint8_t *out, size_t &done) {
        switch (method) {
        case Method::kLzs:
            if (in.Bits(1)) {
                Literal(static_cast<uint8_t>(in.Bits(8)), out, done);
            } else {
                const uint32_t pos = in.Bits(11);
                StartCopy(in.Bits(4) + 2, pos);
            }
            return;
        case Method::kLz5: {
            if (flags <= 1)
                flags = in.Bits(8) | 0x100;
            const bool literal = flags & 1;
            flags >>= 1;
            if (literal) {
                Literal(static_cast<uint8_t>(in.Bits(8)), out, done);
            } else {
                const uint32_t lo = in.Bits(8), hi = in.Bits(8);
                StartCopy((hi & 0x0F) + 3, lo | (hi & 0xF0) << 4);
            }
            return;
        }
        case Method::kLh1: {
            const int code = adaptive.Decode(in);
            if (code < kLiterals) {
                Literal(static_cast<uint8_t>(code), out, done);
                return;
            }
            const uint32_t upper = static_cast<uint32_t>(lh1Position.Decode(in));
            StartMatch(static_cast<uint32_t>(code - kLiterals + 3), upper << 6 | in.Bits(6));
            return;
        }
        default:
            break;
        }
        if (blockLeft == 0) {
            blockLeft = in.Bits(16);
            if (blockLeft == 0)
                throw DataError("an empty block");
            ReadLengthTable(t, kLengthCodes, 5, 3, "length");
            ReadLiteralTable();
            ReadLengthTable(p, params.positionCodes, params.positionBits, -1, "position");
        }
        --blockLeft;
        const int code = c.Decode(in);
        if (code < kLiterals) {
            Literal(static_cast<uint8_t>(code), out, done);
            return;
        }
        const uint32_t slot = static_cast<uint32_t>(p.Decode(in));
        const uint32_t distance =
            slot <= 1 ? slot : (1u << (slot - 1)) + in.Bits(static_cast<int>(slot - 1));
        StartMatch(static_cast<uint32_t>(code - kLiterals + 3), distance);
    }

    size_t Read(uint8_t *out, size_t n) {
        if (method == Method::kStored) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(n, left));
            size_t got = 0;
            while (got < want) {
                const size_t k = source->Pull(out + got, want - got);
                if (k == 0)
                    throw DataError("the data ends early");
                got += k;
            }
            left -= got;
            return got;
        }
        size_t done = 0;
        while (done < n && left > 0) {
            if (copyLeft > 0) {
                const uint8_t b = window[from];
                from = (from + 1) & mask;
                --copyLeft;
                Literal(b, out, done);
                continue;
            }
            Item(out, done);
        }
        return done;
    }
};

Decoder::Decoder() : impl_(new Impl) {}
Decoder::~Decoder() {
    delete impl_;
}

void Decoder::Start(ByteSource *source, Method method, uint64_t packed, uint64_t original) {
    if (method == Method::kStored && packed != original)
        throw DataError("stored data whose sizes differ");
    impl_->Start(source, method, packed, original);
}

size_t Decoder::Read(uint8_t *out, size_t n) {
    return impl_->Read(out, n);
}

} // namespace brenvik::lzh
