#include "kit_bzip2_decode.h"

#include "kit_bzip2_format.h"

#include <algorithm>
#include <cstring>

namespace kit {

namespace {

constexpr int kFastBits = 10; // codes up to this long are found with one look
constexpr int kMaxLen = 20;
constexpr int kMaxAlpha = kBzip2MaxAlpha;
constexpr int kMaxGroups = kBzip2MaxGroups;
constexpr int kMaxSelectors = 18002; // more may be stored; like libbz2, only these count
constexpr int kGroupSize = kBzip2GroupSize;
constexpr uint32_t kMaxRun = 2 * 1024 * 1024;

[[noreturn]] void Damaged(const char *what) {
    throw Bzip2Error(what);
}

uint64_t LoadBe64(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Bits most significant first. `bits_` holds them left-aligned; below its `count_` bits it
// may already hold the bits that follow, which a refill writes again with the same values.
// Past the end of the data it reads zeros, and Position() then runs past the end.
class BitReader {
public:
    BitReader(const unsigned char *data, size_t size, uint64_t bit)
        : data_(data), size_(size), next_(static_cast<size_t>(bit / 8)) {
        Refill();
        Skip(static_cast<int>(bit & 7));
    }
    void Ensure(int n) {
        if (count_ < n)
            Refill();
    }
    uint32_t Peek(int n) const { return static_cast<uint32_t>(bits_ >> (64 - n)); }
    void Skip(int n) {
        bits_ <<= n;
        count_ -= n;
    }
    uint32_t Get(int n) { // n from 1 to 32
        Ensure(n);
        uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    uint64_t Position() const { return 8 * uint64_t{next_} - static_cast<uint64_t>(count_); }

private:
    void Refill() {
        if (next_ + 8 <= size_) {
            bits_ |= LoadBe64(data_ + next_) >> count_;
            int bytes = (63 - count_) >> 3;
            next_ += static_cast<size_t>(bytes);
            count_ += 8 * bytes;
            return;
        }
        while (count_ <= 56) {
            uint64_t b = next_ < size_ ? data_[next_] : 0;
            bits_ |= b << (56 - count_);
            ++next_;
            count_ += 8;
        }
    }

    const unsigned char *data_;
    size_t size_, next_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// One coding table of a block: canonical codes, as bzip2 assigns them, by length and then by
// symbol. Lengths that claim more codes than there are leave the surplus symbols unreachable,
// as they are for libbz2.
struct Huffman {
    uint16_t fast[1 << kFastBits]; // length << 9 | symbol; 0 for a longer code
    uint32_t first[kMaxLen + 1];   // the first code of each length
    uint32_t count[kMaxLen + 1];
    uint32_t offset[kMaxLen + 2]; // where each length's symbols start in perm
    uint16_t perm[kMaxAlpha];
    int maxLen;

    void Build(const uint8_t *lens, int alphaSize) {
        std::fill(std::begin(count), std::end(count), 0u);
        std::fill(std::begin(fast), std::end(fast), uint16_t{0});
        for (int i = 0; i < alphaSize; ++i)
            ++count[lens[i]];
        offset[1] = 0;
        for (int len = 1; len <= kMaxLen; ++len)
            offset[len + 1] = offset[len] + count[len];
        uint32_t at[kMaxLen + 2];
        std::copy(std::begin(offset), std::end(offset), at);
        for (int i = 0; i < alphaSize; ++i)
            perm[at[lens[i]]++] = static_cast<uint16_t>(i);
        uint32_t code = 0;
        maxLen = 0;
        for (int len = 1; len <= kMaxLen; ++len) {
            first[len] = code;
            if (count[len] > 0)
                maxLen = len;
            for (uint32_t k = 0; k < count[len] && len <= kFastBits; ++k) {
                uint32_t c = code + k;
                if (c >= (1u << len))
                    break;
                uint32_t from = c << (kFastBits - len), n = 1u << (kFastBits - len);
                uint16_t e = static_cast<uint16_t>(len << 9 | perm[offset[len] + k]);
                std::fill(fast + from, fast + from + n, e);
            }
            code = std::min<uint32_t>((code + count[len]) << 1, 1u << 30);
        }
    }

    // The next symbol, or -1 where the bits are no code.
    int Decode(BitReader &br) const {
        br.Ensure(kMaxLen);
        uint32_t e = fast[br.Peek(kFastBits)];
        if (e != 0) {
            br.Skip(static_cast<int>(e >> 9));
            return static_cast<int>(e & 0x1FF);
        }
        uint32_t v = br.Peek(kMaxLen);
        for (int len = kFastBits + 1; len <= maxLen; ++len) {
            uint32_t c = (v >> (kMaxLen - len)) - first[len];
            if (c < count[len]) {
                br.Skip(len);
                return perm[offset[len] + c];
            }
        }
        return -1;
    }
};

// Move-to-front: the byte at `i` goes first.
inline uint8_t MoveToFront(uint8_t *mtf, unsigned i) {
    uint8_t b = mtf[i];
    if (i < 16) {
        for (; i > 0; --i)
            mtf[i] = mtf[i - 1];
    } else {
        std::memmove(mtf + 1, mtf, i);
    }
    mtf[0] = b;
    return b;
}

} // namespace

Bzip2BlockDecoder::Result Bzip2BlockDecoder::Decode(const unsigned char *data, size_t size,
                                                    uint64_t beginBit, uint64_t endBit, int level,
                                                    std::string &out, uint32_t &crc, size_t most) {
    BitReader br(data, size, beginBit);
    if (br.Get(24) != kBzip2BlockMagic >> 24 || br.Get(24) != (kBzip2BlockMagic & 0xFFFFFF))
        Damaged("a bzip2 block does not start with its magic");
    crc = br.Get(32);
    if (br.Get(1) != 0)
        return Result::kRandomised; // bzip2 0.9.0 and before
    const uint32_t origPtr = br.Get(24);

    uint8_t mtf[256];
    int inUse = 0;
    const uint32_t used16 = br.Get(16);
    for (int i = 0; i < 16; ++i) {
        if (!(used16 & (0x8000u >> i)))
            continue;
        const uint32_t used = br.Get(16);
        for (int j = 0; j < 16; ++j)
            if (used & (0x8000u >> j))
                mtf[inUse++] = static_cast<uint8_t>(16 * i + j);
    }
    if (inUse == 0)
        Damaged("a bzip2 block uses no byte values");
    const int alphaSize = inUse + 2;

    const int groups = static_cast<int>(br.Get(3));
    const int selectors = static_cast<int>(br.Get(15));
    if (groups < 2 || groups > kMaxGroups || selectors < 1)
        Damaged("a bzip2 block's coding tables are damaged");
    uint8_t selector[kMaxSelectors];
    uint8_t order[kMaxGroups];
    for (int g = 0; g < groups; ++g)
        order[g] = static_cast<uint8_t>(g);
    for (int i = 0; i < selectors; ++i) {
        unsigned j = 0;
        while (br.Get(1) != 0)
            if (++j >= static_cast<unsigned>(groups))
                Damaged("a bzip2 block's table selectors are damaged");
        const uint8_t g = MoveToFront(order, j);
        if (i < kMaxSelectors)
            selector[i] = g;
    }
    const int kept = std::min(selectors, kMaxSelectors);

    Huffman tables[kMaxGroups];
    for (int g = 0; g < groups; ++g) {
        uint8_t lens[kMaxAlpha];
        int len = static_cast<int>(br.Get(5));
        for (int i = 0; i < alphaSize; ++i) {
            for (;;) {
                if (len < 1 || len > kMaxLen)
                    Damaged("a bzip2 block's code lengths are damaged");
                if (br.Get(1) == 0)
                    break;
                len += br.Get(1) == 0 ? 1 : -1;
            }
            lens[i] = static_cast<uint8_t>(len);
        }
        tables[g].Build(lens, alphaSize);
    }

    // The symbols: runs of the front byte (RUNA, RUNB: a number in bijective base 2), other
    // bytes by their move-to-front index, and the end.
    const uint32_t blockMax = 100000u * static_cast<uint32_t>(level);
    if (ttSize_ < blockMax) {
        tt_.reset(new uint32_t[blockMax]);
        ttSize_ = blockMax;
    }
    uint32_t *tt = tt_.get();
    uint32_t counts[256] = {};
    const int endOfBlock = inUse + 1;
    uint32_t n = 0, run = 0, weight = 1;
    int sel = 0, left = 0;
    const Huffman *table = nullptr;
    for (;;) {
        if (left == 0) {
            if (sel >= kept)
                Damaged("a bzip2 block runs past its table selectors");
            table = &tables[selector[sel++]];
            left = kGroupSize;
        }
        --left;
        const int sym = table->Decode(br);
        if (sym < 0)
            Damaged("a bzip2 block holds a code that no table has");
        if (sym <= 1) {
            if (weight >= kMaxRun)
                Damaged("a bzip2 block holds a run that is too long");
            run += weight << sym; // RUNA adds the weight, RUNB twice it
            weight <<= 1;
            continue;
        }
        if (run > 0) {
            if (run > blockMax - n)
                Damaged("a bzip2 block holds more than its size allows");
            const uint8_t b = mtf[0];
            counts[b] += run;
            std::fill(tt + n, tt + n + run, uint32_t{b});
            n += run;
            run = 0;
            weight = 1;
        }
        if (sym == endOfBlock)
            break;
        if (n >= blockMax)
            Damaged("a bzip2 block holds more than its size allows");
        const uint8_t b = MoveToFront(mtf, static_cast<unsigned>(sym - 1));
        ++counts[b];
        tt[n++] = b;
    }
    if (origPtr >= n)
        Damaged("a bzip2 block's start pointer is out of range");
    if (br.Position() != endBit)
        Damaged("a bzip2 block does not end where the next begins");

    // Inverse block sort: each entry gets the position of the byte that follows it.
    uint32_t start[256];
    for (uint32_t b = 0, sum = 0; b < 256; ++b) {
        start[b] = sum;
        sum += counts[b];
    }
    for (uint32_t i = 0; i < n; ++i)
        tt[start[tt[i] & 0xFF]++] |= i << 8;

    const uint32_t first = tt[origPtr] >> 8;
    if (!WalkInChains(tt, n, first))
        WalkInOne(tt, n, first);
    return UndoRuns(out, n, crc, most);
}

void Bzip2BlockDecoder::Reserve(size_t n) {
    const size_t need = n + size_t{kChains + 1} * kChunk;
    if (walkedSize_ < need) {
        walked_.reset(new uint8_t[need]);
        walkedSize_ = need;
    }
}

void Bzip2BlockDecoder::WalkInOne(const uint32_t *tt, uint32_t n, uint32_t first) {
    Reserve(n);
    uint8_t *w = walked_.get();
    uint32_t pos = first;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t e = tt[pos];
        w[k] = static_cast<uint8_t>(e);
        pos = (e >> 8) & kLinkMask;
    }
    pieces_.assign(1, {w, n});
}

// The links form one cycle through the block. Walking it from one end is a chain of loads that
// each wait for the last, and the array is larger than a core's cache: so the cycle is cut at
// kChains marked entries and walked from each cut at once, each walk writing into chunks of its
// own until it meets the next mark. Where the links are not one cycle (damage), false: the
// block is then walked from the start alone, as any reader would, and the CRC decides.
//
// The links are a permutation (each entry is given exactly one), so every walk comes back to
// a mark, its own at the latest, and the walks visit each entry at most once between them:
// they end, and their chunks fit the room Reserve makes (n bytes, and a chunk a walk more).
bool Bzip2BlockDecoder::WalkInChains(uint32_t *tt, uint32_t n, uint32_t first) {
    if (n < kChainsFrom)
        return false;
    Reserve(n);
    struct Walk {
        uint32_t start, pos, length = 0;
        uint8_t *w, *end;
        int next = -1;
        std::vector<uint8_t *> chunks;
    };
    Walk walks[kChains];
    int count = 0;
    for (int c = 0; c < kChains; ++c) {
        const uint32_t start = c == 0 ? first : static_cast<uint32_t>(uint64_t{n} * c / kChains);
        if (tt[start] & kMark)
            continue; // a cut already there
        tt[start] |= kMark;
        walks[count].start = walks[count].pos = start;
        ++count;
    }
    uint8_t *chunk = walked_.get();
    auto grab = [&chunk](Walk &walk) {
        walk.chunks.push_back(chunk);
        walk.w = chunk;
        walk.end = chunk + kChunk;
        chunk += kChunk;
    };
    int active[kChains];
    for (int c = 0; c < count; ++c) {
        grab(walks[c]);
        // The first step of each walk is on its own mark.
        const uint32_t e = tt[walks[c].start];
        *walks[c].w++ = static_cast<uint8_t>(e);
        walks[c].pos = (e >> 8) & kLinkMask;
        walks[c].length = 1;
        active[c] = c;
    }
    int live = count;
    while (live > 0) {
        for (int i = 0; i < live;) {
            Walk &walk = walks[active[i]];
            const uint32_t e = tt[walk.pos];
            if (e & kMark) {
                for (int c = 0; c < count; ++c)
                    if (walks[c].start == walk.pos)
                        walk.next = c;
                active[i] = active[--live];
                continue;
            }
            if (walk.w == walk.end)
                grab(walk);
            *walk.w++ = static_cast<uint8_t>(e);
            walk.pos = (e >> 8) & kLinkMask;
            ++walk.length;
            ++i;
        }
    }
    for (int c = 0; c < count; ++c)
        tt[walks[c].start] &= ~kMark;
    // The walks in the order of the cycle, from the block's start back round to it.
    pieces_.clear();
    uint64_t total = 0;
    bool ok = true;
    int c = 0;
    for (int k = 0; ok && k < count; ++k) {
        const Walk &walk = walks[c];
        for (size_t j = 0; j < walk.chunks.size(); ++j) {
            const uint32_t used = j + 1 < walk.chunks.size()
                                      ? kChunk
                                      : static_cast<uint32_t>(walk.w - walk.chunks[j]);
            pieces_.push_back({walk.chunks[j], used});
        }
        total += walk.length;
        c = walk.next;
        if (c < 0 || (c == 0) != (k + 1 == count))
            ok = false;
    }
    return ok && total == n;
}

size_t Bzip2RunUndo::Fill(uint8_t *to, size_t room) {
    size_t o = std::min<size_t>(pending_, room);
    std::memset(to, last_, o);
    pending_ -= static_cast<uint32_t>(o);
    int last = last_, same = same_;
    while (pending_ == 0 && piece_ < count_ && o < room) {
        const uint8_t *p = pieces_[piece_].data;
        const uint32_t size = pieces_[piece_].size;
        uint32_t k = at_;
        for (; k < size; ++k) {
            const unsigned ch = p[k];
            if (same == 4) { // a count: the byte after it counts from one, whatever it is
                const size_t n = std::min<size_t>(ch, room - o);
                std::memset(to + o, last, n);
                o += n;
                same = 0;
                if (n < ch) {
                    pending_ = static_cast<uint32_t>(ch - n);
                    ++k;
                    break;
                }
                continue;
            }
            if (o == room)
                break;
            to[o++] = static_cast<uint8_t>(ch);
            same = static_cast<int>(ch) == last ? same + 1 : 1;
            last = static_cast<int>(ch);
        }
        at_ = k;
        Skip();
    }
    last_ = last;
    same_ = same;
    return o;
}

// The bytes go to `out` while they fit `most`; past that only through the CRC, in a window of
// `out`'s room, and `out` then takes the walked bytes instead.
Bzip2BlockDecoder::Result Bzip2BlockDecoder::UndoRuns(std::string &out, uint32_t n, uint32_t crc,
                                                      size_t most) {
    most = std::max<size_t>(most, 4096);
    Bzip2RunUndo undo(pieces_.data(), pieces_.size());
    const size_t at = out.size();
    size_t room = std::min<size_t>(n + n / 8 + 1024, most), o = 0;
    out.resize(at + room);
    for (;;) {
        o += undo.Fill(reinterpret_cast<uint8_t *>(out.data()) + at + o, room - o);
        if (undo.done() || room == most)
            break;
        room = std::min(most, 2 * room);
        out.resize(at + room);
    }
    auto *bytes = reinterpret_cast<uint8_t *>(out.data()) + at;
    uint32_t c = Bzip2Crc(0xFFFFFFFFu, bytes, o);
    const bool whole = undo.done();
    while (!undo.done())
        c = Bzip2Crc(c, bytes, undo.Fill(bytes, std::min<size_t>(room, 64 << 10)));
    if (~c != crc) {
        out.resize(at);
        Damaged("a bzip2 block's CRC or data is wrong");
    }
    if (whole) {
        out.resize(at + o);
        return Result::kBytes;
    }
    out.resize(at);
    for (const Piece &piece : pieces_)
        out.append(reinterpret_cast<const char *>(piece.data), piece.size);
    return Result::kRuns;
}

} // namespace kit
