/*
 * Input collects in a block buffer, and each full block goes to the ordered queue as two closures.
 * The first computes the block's CRC and deflates it without touching shared members; the second,
 * run in input order, folds the CRC and length into the running totals and passes the bytes to the
 * sink. The constructor emits the gzip header, so the sink must be ready by then. Finish must come
 * last and once, because it closes the deflate stream and writes the trailer.
 */
#include "kit_parallel_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace kit {

namespace {

// One deflate state per worker thread, reset for every block: making one costs more than
// compressing a small block.
struct Deflater {
    z_stream z{};
    // -100 means no zlib state exists yet; it lies outside zlib's levels (-1 to 9), so no real
    // level matches it.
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
            // Negative window bits give raw deflate with a 32 KiB window and no wrapper, so that
            // the blocks can be joined.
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
    if (!dict.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dict.data()),
                             static_cast<uInt>(dict.size()));
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    size_t used = 0;
    for (;;) {
        // Recomputed on each pass, since the resize below may move the buffer.
        z.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        z.avail_out = static_cast<uInt>(out.size() - used);
        int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        used = out.size() - z.avail_out;
        if (r == Z_STREAM_ERROR)
            throw std::runtime_error("deflate failed");
        // After a sync flush, a full output buffer may mean bytes are still pending, so spare room
        // is required too.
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
        : sink_(std::move(sink)), level_(level), blocks_(threads, 2 * size_t{threads} + 2) {
        block_.reserve(kGzipBlock);
        // No name, no time, OS Unix: the same input gives the same bytes.
        static const char kHeader[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
        sink_(kHeader, sizeof kHeader);
    }

    void Write(const char *data, size_t size) override {
        while (size > 0) {
            size_t n = std::min(size, kGzipBlock - block_.size());
            block_.append(data, n);
            data += n;
            size -= n;
            if (block_.size() == kGzipBlock)
                Submit(false);
        }
    }

    void Finish() override {
        // Submitted even when empty: 128 KiB of input exactly has already left as a non-final
        // block, and the stream still needs its final one.
        Submit(true);
        blocks_.DrainAll();
        unsigned char trailer[8];
        // Both fields are little-endian, and the length is kept modulo 2^32: 5 GiB is stored as 1
        // GiB.
        for (int i = 0; i < 4; ++i) {
            trailer[i] = static_cast<unsigned char>(crc_ >> (8 * i));
            trailer[4 + i] = static_cast<unsigned char>(total_ >> (8 * i));
        }
        sink_(reinterpret_cast<const char *>(trailer), sizeof trailer);
    }

private:
    void Submit(bool last) {
        auto in = std::make_shared<std::string>(std::move(block_));
        // Taken before dict_ is refilled, or the block would be primed with its own tail.
        auto dict = std::make_shared<std::string>(std::move(dict_));
        // The next block's dictionary: the last 32 KiB of this one.
        dict_.assign(in->data() + (in->size() > kGzipWindow ? in->size() - kGzipWindow : 0),
                     std::min(in->size(), kGzipWindow));
        block_.clear();
        block_.reserve(kGzipBlock);
        auto crc = std::make_shared<uLong>(0);
        int level = level_;
        blocks_.Add(
            [in, dict, crc, last, level] {
                *crc = crc32(0, reinterpret_cast<const Bytef *>(in->data()),
                             static_cast<uInt>(in->size()));
                return DeflateBlock(*in, *dict, last, level);
            },
            [this, in, crc](std::string &out) {
                crc_ = crc32_combine(crc_, *crc, static_cast<z_off_t>(in->size()));
                total_ += in->size();
                sink_(out.data(), out.size());
            });
    }

    ByteSink sink_;
    int level_;
    OrderedBlocks blocks_;
    std::string block_, dict_;
    uLong crc_ = 0;
    uint64_t total_ = 0;
};

} // namespace

std::unique_ptr<StreamCompressor> MakeParallelGzip(ByteSink sink, int level, unsigned threads) {
    return std::make_unique<ParallelGzip>(std::move(sink), level, threads);
}

} // namespace kit
