// Decompression beside the disk writes: a producer thread (inflate for gzip; the parallel
// block decoder for bzip2) fills a few chunks ahead, and libarchive reads the plain tar stream
// from them through archive_read_open callbacks, so the reading never waits for the codec.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct archive;

namespace kit {

class ProducerInput {
public:
    using Out = std::function<void(const char *, size_t)>;
    using Producer = std::function<void(const Out &)>;

    // At most `depth` chunks of `chunk` bytes wait at once.
    explicit ProducerInput(Producer producer, size_t chunk = 1 << 20, size_t depth = 4);
    ~ProducerInput(); // stops the producer (it is told at its next output) and joins it
    ProducerInput(const ProducerInput &) = delete;
    ProducerInput &operator=(const ProducerInput &) = delete;

    // The first bytes of the output (fewer when it is shorter), without taking them.
    std::string Peek(size_t n);
    // archive_read_open with this input's callbacks; a producer's failure reaches libarchive
    // as a read error naming it.
    int Open(struct archive *reader);

private:
    struct Stopped {};
    void Push(const char *data, size_t size);
    void Flush();
    static long Read(struct archive *a, void *self, const void **buf);

    size_t chunk_, depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    std::string filling_, current_;
    bool done_ = false, stop_ = false;
    std::string error_;
    std::thread thread_;
};

// The codec a compressed tar on disk goes through; kNone when it is not gzip or bzip2.
enum class TarCodec { kNone, kGzip, kBzip2 };
TarCodec CompressedTarCodec(const std::string &path);

// A reader of the decompressed bytes of `path`, decoding on `threads` (bzip2) or one
// thread of its own (gzip); nullptr when the file is neither. The file is read through mmap
// (bzip2) or in 1 MiB reads (gzip).
std::unique_ptr<ProducerInput> DecompressedInput(const std::string &path, TarCodec codec,
                                                 unsigned threads);

} // namespace kit
