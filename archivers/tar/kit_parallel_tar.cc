#include "kit_parallel_tar.h"

#include "kit_head.h"
#include "kit_parallel_bzip2.h"
#include "kit_parallel_gzip.h"
#include "kit_workers.h"

namespace kit {

std::unique_ptr<StreamCompressor> ParallelTarCompressor(TarCodec codec, int fd,
                                                        const std::string &path) {
    if (codec == TarCodec::kGzip)
        return MakeParallelGzip(FdSink(fd, path), 6, WorkerCount());
    if (codec == TarCodec::kBzip2)
        return MakeParallelBzip2(FdSink(fd, path), WorkerCount());
    return nullptr;
}

std::unique_ptr<ProducerInput> ParallelTarInput(const std::string &path) {
    TarCodec codec = CompressedTarCodec(path);
    if (codec == TarCodec::kNone)
        return nullptr;
    std::unique_ptr<ProducerInput> input = DecompressedInput(path, codec, WorkerCount());
    // A tar inside, or for bzip2 a lone file too (the reader names it after the archive, as
    // it does for libarchive's own decoding; a gzip file may carry its own name, which only
    // libarchive's reading gives). Damage at the very start keeps libarchive's own report of
    // it. A first block of zeros is left to libarchive too: it tells an empty tar from a file
    // that starts with zeros.
    std::string first = input->Peek(512);
    if (first.size() < 512 || first.find_first_not_of('\0') == std::string::npos ||
        (codec != TarCodec::kBzip2 && !LooksLikeTarBlock(first)))
        return nullptr;
    return input;
}

} // namespace kit
