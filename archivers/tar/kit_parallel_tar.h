// The tar library's use of the parallel codecs, in two calls.
#pragma once
#include <memory>
#include <string>

#include "kit_parallel_input.h"
#include "kit_parallel_stream.h"

struct archive;

namespace kit {

// gzip (level 6) or bzip2 (level 9) on every core writing to fd (the file `path`); nullptr for
// kNone. Keep it alive longer than the libarchive writer opened on it with OpenCompressedWriter.
// A failed write, from the first bytes on, is kit::WriteError.
std::unique_ptr<StreamCompressor> ParallelTarCompressor(TarCodec codec, int fd,
                                                        const std::string &path);

// archive_write_open2 with a callback feeding `codec` (no libarchive filter): a failed write
// reaches libarchive as an error with its errno, so kit::CheckWrite names it. The codec is
// finished by its Close, not by libarchive.
int OpenCompressedWriter(struct archive *writer, StreamCompressor &codec);

// The decompressed stream of a gzip or bzip2 compressed tar, or of a lone bzip2 file, decoded
// beside the disk writes; nullptr when `path` is none of them (then libarchive reads the file
// itself, as for a lone .gz).
std::unique_ptr<ProducerInput> ParallelTarInput(const std::string &path);

} // namespace kit
