#include "kit_parallel_tar.h"

#include <archive.h>

#include "kit_entry.h"
#include "kit_head.h"
#include "kit_io.h"
#include "kit_parallel_bzip2.h"
#include "kit_parallel_gzip.h"
#include "kit_workers.h"

namespace kit {

namespace {

// libarchive is C: nothing may be thrown through it.
template <typename F> int Guarded(struct archive *a, F &&f) {
    try {
        f();
        return ARCHIVE_OK;
    } catch (const WriteError &e) { // its errno tells kit::CheckWrite a full disk
        archive_set_error(a, e.err(), "%s", ErrnoText(e.err()).c_str());
    } catch (const std::exception &e) {
        archive_set_error(a, ENOMEM, "%s", e.what());
    }
    return ARCHIVE_FATAL;
}

la_ssize_t WriteCallback(struct archive *a, void *data, const void *buf, size_t n) {
    auto *codec = static_cast<StreamCompressor *>(data);
    int r = Guarded(a, [&] { codec->Write(static_cast<const char *>(buf), n); });
    return r == ARCHIVE_OK ? static_cast<la_ssize_t>(n) : -1;
}

} // namespace

int OpenCompressedWriter(struct archive *writer, StreamCompressor &codec) {
    return archive_write_open2(writer, &codec, nullptr, WriteCallback, nullptr, nullptr);
}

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
