/*
 * Turns a byte stream into one gzip member, compressing its blocks on worker threads. The input is
 * cut into blocks, and each goes to the ordered queue as a job that computes its CRC and deflates
 * it, paired with a step that adds the CRC and size to a shared sum and passes the output to the
 * sink. The header goes out on construction; the trailer needs the finished sum, so it follows
 * only after the queue is drained.
 */
#include "kit_parallel_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "kit_le.h"

namespace kit {

namespace {

// One deflate state per worker thread, reset for every block: making one costs more than
// compressing a small block.
struct Deflater {
    z_stream z{};
    // -100 marks a state not yet initialised, so deflateEnd is called only on one that
    // deflateInit2 has set up.
    int level = -100;
    ~Deflater() {
        if (level != -100)
            deflateEnd(&z);
    }
    z_stream &For(int wanted) {
        if (level != wanted) {
            if (level != -100)
                deflateEnd(&z);
            z = z_stream{};
            if (deflateInit2(&z, wanted, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("deflateInit2 failed");
            level = wanted;
        } else {
            deflateReset(&z);
        }
        return z;
    }
};

std::string DeflateBlock(const std::string &in, const std::string &dict, bool last, int level) {
    thread_local Deflater deflater;
    z_stream &z = deflater.For(level);
    // The dictionary has to be set after the reset and before the first deflate call. The first
    // block of a stream has none.
    if (!dict.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dict.data()),
                             static_cast<uInt>(dict.size()));
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    size_t used = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        z.avail_out = static_cast<uInt>(out.size() - used);
        int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        used = out.size() - z.avail_out;
        if (r == Z_STREAM_ERROR)
            throw std::runtime_error("deflate failed");
        // A sync flush is complete only when all input is taken and output space remains; a full
        // buffer may mean bytes are still pending, so it is doubled and deflate called again with
        // the same flush.
        if (last ? r == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0))
            break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

class ParallelGzip : public StreamCompressor {
public:
    ParallelGzip(ByteSink sink, int level, unsigned threads)
        : sink_(std::move(sink)), blocks_(threads, 2 * size_t{threads} + 2),
          pieces_(blocks_, level, sink_) {
        // No name, no time, OS Unix: the same input gives the same bytes.
        static const char kHeader[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
        sink_(kHeader, sizeof kHeader);
    }

    void Write(const char *data, size_t size) override { pieces_.Write(data, size); }

    void Finish() override {
        uint32_t crc = 0;
        uint64_t total = 0;
        pieces_.Finish([&](uint32_t c, uint64_t n) { crc = c, total = n; });
        // The callback above writes to this function's locals, so the queue must be drained before
        // they are read or go out of scope.
        blocks_.DrainAll();
        std::string trailer; // the CRC and the size modulo 2^32
        AppendLe(trailer, crc, 4);
        AppendLe(trailer, total, 4);
        sink_(trailer.data(), trailer.size());
    }

private:
    ByteSink sink_;
    // Declared before pieces_, which holds a reference to it and so must be built later and
    // destroyed earlier.
    OrderedBlocks blocks_;
    DeflatePieces pieces_;
};

} // namespace

std::unique_ptr<StreamCompressor> MakeParallelGzip(ByteSink sink, int level, unsigned threads) {
    return std::make_unique<ParallelGzip>(std::move(sink), level, threads);
}

struct DeflatePieces::Sum {
    uLong crc = 0;
    uint64_t total = 0;
};

DeflatePieces::DeflatePieces(OrderedBlocks &blocks, int level, ByteSink sink)
    : blocks_(blocks), level_(level), sink_(std::move(sink)), sum_(std::make_shared<Sum>()) {
    block_.reserve(kGzipBlock);
}

void DeflatePieces::Write(const char *data, size_t size) {
    CutIntoPieces(block_, kGzipBlock, data, size, [this] { Submit(false); });
}

void DeflatePieces::Finish(std::function<void(uint32_t crc, uint64_t size)> done) {
    // Submitted even when block_ is empty, since only a last block ends the deflate stream.
    Submit(true);
    blocks_.Then([sum = sum_, done = std::move(done)] {
        done(static_cast<uint32_t>(sum->crc), sum->total);
    });
}

void DeflatePieces::Submit(bool last) {
    auto in = std::make_shared<std::string>(std::move(block_));
    // Takes the tail saved from the previous block before dict_ is refilled: a full block of
    // 131072 bytes leaves its bytes from offset 98304 on.
    auto dict = std::make_shared<std::string>(std::move(dict_));
    // The next block's dictionary: the last 32 KiB of this one.
    if (level_ > 0 && !last)
        dict_.assign(in->data() + (in->size() > kGzipWindow ? in->size() - kGzipWindow : 0),
                     std::min(in->size(), kGzipWindow));
    block_.clear();
    if (!last)
        block_.reserve(kGzipBlock);
    auto crc = std::make_shared<uLong>(0);
    // Taken now because at level 0 the job moves the input string away.
    const size_t size = in->size();
    int level = level_;
    blocks_.Add(
        [in, dict, crc, last, level] {
            *crc = crc32(0, reinterpret_cast<const Bytef *>(in->data()),
                         static_cast<uInt>(in->size()));
            return level > 0 ? DeflateBlock(*in, *dict, last, level) : std::move(*in);
        },
        [sum = sum_, sink = sink_, size, crc](std::string &out) {
            sum->crc = crc32_combine(sum->crc, *crc, static_cast<z_off_t>(size));
            sum->total += size;
            sink(out.data(), out.size());
        },
        size);
}

} // namespace kit
