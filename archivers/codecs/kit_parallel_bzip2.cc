#include "kit_parallel_bzip2.h"

#include "kit_bzip2_decode.h"
#include "kit_bzip2_encode.h"
#include "kit_bzip2_format.h"
#include "kit_workers.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

namespace kit {

namespace {

constexpr uint64_t kBlockMagic = kBzip2BlockMagic;
constexpr uint64_t kEndMagic = kBzip2EndMagic;
constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

// ---- writing

std::string CompressPiece(const std::string &in) {
    std::string out;
    out.reserve(in.size() / 2);
    EncodeBzip2Stream(reinterpret_cast<const unsigned char *>(in.data()), in.size(), out);
    return out;
}

class ParallelBzip2 : public StreamCompressor {
public:
    ParallelBzip2(ByteSink sink, unsigned threads)
        : sink_(std::move(sink)), blocks_(threads, size_t{threads} + 2) {
        piece_.reserve(kBzip2Piece);
    }

    void Write(const char *data, size_t size) override {
        CutIntoPieces(piece_, kBzip2Piece, data, size, [this] { Submit(); });
    }

    void Finish() override {
        // An empty input still makes one (empty) stream: a file with none is no bzip2 file.
        if (!piece_.empty() || !any_)
            Submit();
        blocks_.DrainAll();
    }

private:
    void Submit() {
        any_ = true;
        auto in = std::make_shared<std::string>(std::move(piece_));
        piece_.clear();
        piece_.reserve(kBzip2Piece);
        blocks_.Add([in] { return CompressPiece(*in); },
                    [this](std::string &out) { sink_(out.data(), out.size()); });
    }

    ByteSink sink_;
    OrderedBlocks blocks_;
    std::string piece_;
    bool any_ = false;
};

// ---- reading

// Bits of `data`, most significant first, from bit `pos`.
uint64_t Bits(const unsigned char *data, size_t size, uint64_t pos, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i, ++pos) {
        size_t byte = static_cast<size_t>(pos >> 3);
        int bit = byte < size ? (data[byte] >> (7 - (pos & 7))) & 1 : 0;
        v = (v << 1) | static_cast<uint64_t>(bit);
    }
    return v;
}

// For a magic starting at bit s of byte p, bytes p+1 and p+2 are wholly the magic's: tables
// from their values to the shifts they allow turn nearly every byte away with two looks.
struct MagicTable {
    uint16_t second[256] = {}, third[256] = {}; // bit s: block magic at shift s; 8+s: end magic
    MagicTable() {
        for (int s = 0; s < 8; ++s) {
            second[(kBlockMagic >> (32 + s)) & 0xFF] |= static_cast<uint16_t>(1u << s);
            second[(kEndMagic >> (32 + s)) & 0xFF] |= static_cast<uint16_t>(1u << (8 + s));
            third[(kBlockMagic >> (24 + s)) & 0xFF] |= static_cast<uint16_t>(1u << s);
            third[(kEndMagic >> (24 + s)) & 0xFF] |= static_cast<uint16_t>(1u << (8 + s));
        }
    }
};

// Bit positions of both magics that start in data[from, to) (a magic may run past `to`), in
// order, each shifted left by one with the low bit set for the end magic.
void ScanMagics(const unsigned char *data, size_t size, size_t from, size_t to,
                std::vector<uint64_t> &found) {
    static const MagicTable table;
    for (size_t p = from; p < to && p + 2 < size; ++p) {
        const unsigned m = table.second[data[p + 1]] & table.third[data[p + 2]];
        if (m == 0)
            continue;
        uint64_t w = 0;
        for (size_t i = 0; i < 8; ++i)
            w = (w << 8) | (p + i < size ? data[p + i] : 0);
        for (int s = 0; s < 8; ++s) {
            if (!(m & (0x101u << s)) || p + 6 + (s > 0 ? 1 : 0) > size)
                continue;
            const uint64_t v = (w >> (16 - s)) & kMask48, bit = 8 * uint64_t{p} + unsigned(s);
            if (v == kBlockMagic)
                found.push_back(bit << 1);
            else if (v == kEndMagic)
                found.push_back(bit << 1 | 1);
        }
    }
}

void AppendBits(std::string &out, int &fill, const unsigned char *data, size_t size, uint64_t from,
                uint64_t to) {
    // Byte-aligned source: copy bytes straight when the output is aligned too.
    while (from < to) {
        if (fill == 0 && (from & 7) == 0 && to - from >= 8) {
            size_t n = static_cast<size_t>((to - from) / 8);
            out.append(reinterpret_cast<const char *>(data + from / 8), n);
            from += 8 * uint64_t{n};
            continue;
        }
        int take = static_cast<int>(std::min<uint64_t>(to - from, 32));
        uint64_t v = Bits(data, size, from, take);
        from += static_cast<uint64_t>(take);
        for (int i = take - 1; i >= 0; --i) {
            if (fill == 0)
                out.push_back(0);
            out.back() = static_cast<char>(out.back() | (((v >> i) & 1) << (7 - fill)));
            fill = (fill + 1) & 7;
        }
    }
}

void AppendValue(std::string &out, int &fill, uint64_t v, int count) {
    unsigned char buf[8];
    for (int i = 0; i < 8; ++i)
        buf[i] = static_cast<unsigned char>(v << (64 - count) >> (56 - 8 * i));
    AppendBits(out, fill, buf, sizeof buf, 0, static_cast<uint64_t>(count));
}

[[noreturn]] void Bzip2Failed(int r) {
    throw Bzip2Error(r == BZ_DATA_ERROR  ? "a bzip2 block's CRC or data is wrong"
                     : r == BZ_MEM_ERROR ? "out of memory"
                                         : "a bzip2 block is damaged or cut short");
}

// A stream held in memory through libbz2, its bytes handed to `piece` as they come, at most
// `room` at a time (libbz2 checks the CRCs). `small` takes libbz2's mode of 2.5 bytes of
// memory a block byte instead of 4.
template <typename Piece>
void DecodeStream(const std::string &stream, bool small, size_t room, Piece &&piece) {
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, small ? 1 : 0) != BZ_OK)
        throw Bzip2Error("out of memory");
    std::unique_ptr<bz_stream, int (*)(bz_stream *)> end(&z, BZ2_bzDecompressEnd);
    std::string buf(room, '\0');
    z.next_in = const_cast<char *>(stream.data());
    z.avail_in = static_cast<unsigned int>(stream.size());
    for (;;) {
        z.next_out = buf.data();
        z.avail_out = static_cast<unsigned int>(buf.size());
        const int r = BZ2_bzDecompress(&z);
        if (r != BZ_OK && r != BZ_STREAM_END)
            Bzip2Failed(r);
        piece(buf.data(), buf.size() - z.avail_out);
        if (r == BZ_STREAM_END)
            return;
        if (z.avail_in == 0 && z.avail_out > 0)
            Bzip2Failed(BZ_UNEXPECTED_EOF);
    }
}

constexpr size_t kPieceOut = 256 << 10; // of a block made anew as it is handed on
constexpr size_t kMostKept = 1 << 20;   // of a block's bytes, while they wait their turn

// Buffers of one capacity, taken and given back from any thread.
class Buffers {
public:
    std::string Take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                std::string s = std::move(spare_.back());
                spare_.pop_back();
                return s;
            }
        }
        std::string s;
        s.reserve(kMostKept);
        return s;
    }
    void Give(std::string s) {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(s));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> spare_;
};

} // namespace

std::unique_ptr<StreamCompressor> MakeParallelBzip2(ByteSink sink, unsigned threads) {
    return std::make_unique<ParallelBzip2>(std::move(sink), threads);
}

namespace {

// What no magic that happened to appear in compressed data explains (a stream cut short, a
// stream CRC that does not match): no second pass.
struct Bzip2LayoutError : Bzip2Error {
    using Bzip2Error::Bzip2Error;
};

constexpr size_t kSearchAhead = 4; // steps searched ahead of the one being read

} // namespace

void SearchBzip2Blocks(const unsigned char *data, size_t size,
                       const std::function<void(const Bzip2BlockSpan &)> &block,
                       const Bzip2Drop &drop, unsigned threads, size_t step) {
    step = std::max<size_t>(step, 1);
    // Each step's magics, found on a worker; the futures are read in order. At most
    // kSearchAhead + 1 steps' worth are held: 8 bytes a magic, a magic at most every 6 bytes.
    WorkerPool pool(threads > 1 ? 2 : 1);
    std::deque<std::future<std::vector<uint64_t>>> ahead;
    size_t searched = 0; // bytes given to the search
    auto searchAhead = [&] {
        while (ahead.size() < kSearchAhead && searched < size) {
            const size_t from = searched, to = std::min(size, from + step);
            auto task = std::make_shared<std::packaged_task<std::vector<uint64_t>()>>(
                [data, size, from, to, &drop] {
                    std::vector<uint64_t> found;
                    ScanMagics(data, size, from, to, found);
                    if (drop)
                        drop(from, to);
                    return found;
                });
            ahead.push_back(task->get_future());
            pool.Submit([task] { (*task)(); });
            searched = to;
        }
    };

    // The stream being read: its level, the bit of its first block, the block whose end is
    // not yet found.
    constexpr uint64_t kNone = UINT64_MAX;
    size_t at = 0; // byte where the stream begins
    int level = 9;
    uint64_t first = 0, open = kNone;
    auto startStream = [&] {
        if (at + 4 > size || data[at] != 'B' || data[at + 1] != 'Z' || data[at + 2] != 'h' ||
            data[at + 3] < '1' || data[at + 3] > '9')
            return false;
        level = data[at + 3] - '0';
        first = 8 * uint64_t{at + 4};
        open = kNone;
        return true;
    };
    if (!startStream())
        throw Bzip2LayoutError("not a bzip2 stream");
    // A run of streams without blocks (empty ones) is read here alone: its pages go as it is.
    size_t quietFrom = 0;
    for (;;) {
        searchAhead();
        if (ahead.empty())
            throw Bzip2LayoutError("a bzip2 stream has no end: the file is cut short");
        std::vector<uint64_t> found = ahead.front().get();
        ahead.pop_front();
        searchAhead();
        for (const uint64_t tagged : found) {
            const uint64_t bit = tagged >> 1;
            if (bit < first)
                continue; // in the stream header or before it
            if (open == kNone && bit != first)
                throw Bzip2LayoutError("a bzip2 stream does not start with a block");
            if (!(tagged & 1)) {
                if (open != kNone)
                    block({open, bit, level, false, 0});
                open = bit;
                continue;
            }
            if (bit + 80 > 8 * uint64_t{size})
                throw Bzip2LayoutError("a bzip2 stream is cut short");
            const auto crc = static_cast<uint32_t>(Bits(data, size, bit + 48, 32));
            if (open != kNone) {
                block({open, bit, level, true, crc});
                quietFrom = static_cast<size_t>(bit / 8);
            } else if (crc != 0) {
                throw Bzip2LayoutError("the bzip2 stream CRC does not match its blocks");
            }
            at = static_cast<size_t>((bit + 80 + 7) / 8);
            if (drop && at - quietFrom >= step) {
                drop(quietFrom, at);
                quietFrom = at;
            }
            if (!startStream())
                return; // the last stream: what follows, if anything, is no bzip2 data
        }
    }
}

Bzip2Layout FindBzip2Blocks(const unsigned char *data, size_t size, const Bzip2Drop &drop,
                            unsigned threads, size_t step) {
    Bzip2Layout layout;
    SearchBzip2Blocks(
        data, size, [&](const Bzip2BlockSpan &span) { layout.blocks.push_back(span); }, drop,
        threads, step);
    return layout;
}

namespace {

// A randomised block, as bzip2 0.9.0 wrote, as a stream of its own for libbz2 (whose CRC is
// its one block's).
std::string RandomisedStream(const unsigned char *data, size_t size, const Bzip2BlockSpan &span) {
    std::string stream = "BZh";
    stream.push_back(static_cast<char>('0' + span.level));
    int fill = 0;
    AppendBits(stream, fill, data, size, span.beginBit, span.endBit);
    AppendValue(stream, fill, kEndMagic, 48);
    AppendValue(stream, fill, Bits(data, size, span.beginBit + 48, 32), 32);
    return stream;
}

} // namespace

Bzip2Decoded DecodeBzip2Block(const unsigned char *data, size_t size, const Bzip2BlockSpan &span,
                              uint32_t *blockCrc, size_t most, std::string room) {
    // One decoder per thread keeps its 3.6 MB of links from block to block.
    thread_local Bzip2BlockDecoder decoder;
    Bzip2Decoded block{std::move(room), Bzip2Decoded::Form::kBytes};
    block.bytes.clear();
    uint32_t crc = 0;
    switch (decoder.Decode(data, size, span.beginBit, span.endBit, span.level, block.bytes, crc,
                           most)) {
    case Bzip2BlockDecoder::Result::kBytes:
        break;
    case Bzip2BlockDecoder::Result::kRuns:
        block.form = Bzip2Decoded::Form::kRuns;
        break;
    case Bzip2BlockDecoder::Result::kRandomised:
        most = std::max<size_t>(most, 4096);
        // libbz2 in its small mode: a worker holds our decoder's arrays already.
        DecodeStream(
            RandomisedStream(data, size, span), true, 64 << 10, [&](const char *d, size_t n) {
                if (block.form == Bzip2Decoded::Form::kBytes && block.bytes.size() + n <= most) {
                    block.bytes.append(d, n);
                } else { // past `most`, read on for the check alone
                    block.form = Bzip2Decoded::Form::kStream;
                    block.bytes.clear();
                }
            });
        break;
    }
    if (blockCrc)
        *blockCrc = crc;
    return block;
}

void HandOnBzip2Block(const Bzip2Decoded &block, const unsigned char *data, size_t size,
                      const Bzip2BlockSpan &span,
                      const std::function<void(const char *, size_t)> &out) {
    switch (block.form) {
    case Bzip2Decoded::Form::kBytes:
        out(block.bytes.data(), block.bytes.size());
        return;
    case Bzip2Decoded::Form::kRuns: {
        const Bzip2RunUndo::Piece piece{reinterpret_cast<const uint8_t *>(block.bytes.data()),
                                        static_cast<uint32_t>(block.bytes.size())};
        Bzip2RunUndo undo(&piece, 1);
        std::string buf(kPieceOut, '\0');
        while (!undo.done())
            out(buf.data(), undo.Fill(reinterpret_cast<uint8_t *>(buf.data()), buf.size()));
        return;
    }
    case Bzip2Decoded::Form::kStream:
        DecodeStream(RandomisedStream(data, size, span), false, kPieceOut, out);
        return;
    }
}

void DecodeBzip2Parallel(const unsigned char *data, size_t size, unsigned threads,
                         const std::function<void(const char *, size_t)> &out,
                         const Bzip2Release &release, const Bzip2Drop &drop,
                         const std::function<void(const Bzip2BlockSpan &)> &accept) {
    // Until the first byte is handed on, a piece that does not decode may be a false magic:
    // the whole file is then decoded again in one go. Past that point it is damage.
    bool handedOn = false;
    auto handOn = [&](const char *d, size_t n) {
        handedOn = handedOn || n > 0;
        out(d, n);
    };
    try {
        // A decoder holds 4.6 MiB of its own and a block up to 900 kB in. A block's bytes
        // are kept in a buffer of 1 MiB, which a block of text or of bytes without long runs
        // fits; one that comes to more (up to 45 MB of runs) keeps instead the at most 900 kB
        // it is made from, and is made anew piece by piece when its turn comes. Three blocks
        // a thread, in flight or waiting their turn, keep every core busy when one block is
        // slower than its neighbours. The buffers go round: made once, as many as blocks in
        // flight, they are not left behind in every worker's malloc arena.
        const size_t inFlight = 3 * size_t{threads} + 2;
        Buffers spare;
        // What a block's decoding tells besides its bytes, in a ring: no more than inFlight
        // blocks wait at once, so a slot is free again when its turn comes round.
        struct Told {
            uint32_t crc = 0;
            Bzip2Decoded::Form form = Bzip2Decoded::Form::kBytes;
        };
        std::vector<Told> told(inFlight + 1);
        size_t added = 0;
        uint32_t combined = 0; // of the stream's blocks handed on
        OrderedBlocks pieces(threads, inFlight);
        SearchBzip2Blocks(
            data, size,
            [&](const Bzip2BlockSpan &span) {
                if (accept)
                    accept(span);
                Told *t = &told[added++ % told.size()];
                pieces.Add(
                    [data, size, span, t, &drop, &spare] {
                        Bzip2Decoded block =
                            DecodeBzip2Block(data, size, span, &t->crc, kMostKept, spare.Take());
                        if (drop)
                            drop(static_cast<size_t>(span.beginBit / 8),
                                 static_cast<size_t>(span.endBit / 8));
                        t->form = block.form;
                        return std::move(block.bytes);
                    },
                    [&, span, t](std::string &bytes) {
                        combined = Bzip2CombineCrc(combined, t->crc);
                        if (span.last) {
                            if (combined != span.streamCrc)
                                throw Bzip2LayoutError(
                                    "the bzip2 stream CRC does not match its blocks");
                            combined = 0;
                        }
                        Bzip2Decoded block{std::move(bytes), t->form};
                        HandOnBzip2Block(block, data, size, span, handOn);
                        spare.Give(std::move(block.bytes));
                        if (release)
                            release(static_cast<size_t>(span.endBit / 8));
                    });
            },
            drop, threads);
        pieces.DrainAll();
        return;
    } catch (const Bzip2LayoutError &) {
        throw;
    } catch (const Bzip2Error &) {
        if (handedOn)
            throw;
    }
    // One stream at a time through libbz2 itself, as long as another follows.
    std::string buf(1 << 20, '\0');
    for (size_t at = 0; at + 4 <= size && std::memcmp(data + at, "BZh", 3) == 0 &&
                        data[at + 3] >= '1' && data[at + 3] <= '9';) {
        bz_stream z{};
        if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK)
            throw Bzip2Error("out of memory");
        std::unique_ptr<bz_stream, int (*)(bz_stream *)> end(&z, BZ2_bzDecompressEnd);
        z.next_in = const_cast<char *>(reinterpret_cast<const char *>(data + at));
        // libbz2 counts in 32 bits: a stream longer than that is fed in parts.
        size_t left = size - at;
        int r;
        do {
            if (z.avail_in == 0 && left > 0) {
                z.avail_in = static_cast<unsigned int>(std::min<size_t>(left, 1u << 30));
                left -= z.avail_in;
            }
            z.next_out = buf.data();
            z.avail_out = static_cast<unsigned int>(buf.size());
            r = BZ2_bzDecompress(&z);
            if (r == BZ_OK || r == BZ_STREAM_END)
                out(buf.data(), buf.size() - z.avail_out);
        } while (r == BZ_OK && (z.avail_in > 0 || left > 0 || z.avail_out == 0));
        if (r != BZ_STREAM_END)
            throw Bzip2Error("the bzip2 data is damaged");
        at = size - left - z.avail_in;
    }
}

} // namespace kit
