// gzip on every core, as pigz does: the input is cut into 128 KiB blocks, each deflated on a
// worker with the 32 KiB before it as its dictionary and ended by a sync flush (the last by
// the final block), so the pieces join into ONE deflate stream of one gzip member. The CRC-32
// of the pieces is combined in order (crc32_combine). The cut depends only on the input, so
// the output is the same bytes whatever the number of threads. The header holds no name and
// no time.
#pragma once
#include <memory>

#include "kit_parallel_stream.h"

namespace kit {

inline constexpr size_t kGzipBlock = 128 * 1024;
inline constexpr size_t kGzipWindow = 32 * 1024;

std::unique_ptr<StreamCompressor> MakeParallelGzip(ByteSink sink, int level, unsigned threads);

} // namespace kit
