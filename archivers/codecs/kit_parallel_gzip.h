// gzip on every core, as pigz does: the input is cut into 128 KiB blocks, each deflated on a
// worker with the 32 KiB before it as its dictionary and ended by a sync flush (the last by
// the final block), so the pieces join into ONE deflate stream of one gzip member. The CRC-32
// of the pieces is combined in order (crc32_combine). The cut depends only on the input, so
// the output is the same bytes whatever the number of threads. The header holds no name and
// no time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit_parallel_stream.h"

namespace kit {

inline constexpr size_t kGzipBlock = size_t{128} * 1024;
inline constexpr size_t kGzipWindow = size_t{32} * 1024;

std::unique_ptr<StreamCompressor> MakeParallelGzip(ByteSink sink, int level, unsigned threads);

// One raw deflate stream cut as above, its blocks compressed on the workers of `blocks` (which
// may carry other streams' blocks before and after) and handed to `sink` in order. Level 0
// passes the bytes on as they are (a ZIP's stored member), only their CRC is computed. The
// object may go once Finish has been called: its blocks keep what they need.
class DeflatePieces {
public:
    DeflatePieces(OrderedBlocks &blocks, int level, ByteSink sink);
    void Write(const char *data, size_t size);
    // Submits the rest; `done(crc, size)` runs on the caller's thread once the last piece
    // has reached the sink.
    void Finish(std::function<void(uint32_t crc, uint64_t size)> done);

private:
    struct Sum;
    void Submit(bool last);

    OrderedBlocks &blocks_;
    int level_;
    ByteSink sink_;
    std::shared_ptr<Sum> sum_;
    std::string block_, dict_;
};

} // namespace kit
