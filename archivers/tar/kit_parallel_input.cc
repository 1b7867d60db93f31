/*
 * Runs a decompressor on its own thread and hands its output to libarchive through a bounded
 * queue. DecompressedInput picks Inflate or DecodeBzip2File as the producer for the codec that
 * CompressedTarCodec reads from the file's first bytes. Output gathers in filling_, Flush moves it
 * to ready_, and Read moves one chunk at a time to current_. One mutex guards ready_, done_, stop_
 * and error_, and one condition variable wakes both sides. Peek must come before libarchive starts
 * reading, as Read takes chunks away.
 */
#include "kit_parallel_input.h"

#include <archive.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "kit_parallel_bzip2.h"
#include "kit_parallel_stream.h"

namespace kit {

// A depth of 0 becomes 1, else Flush would wait for room that never comes. Failures in the
// producer, even to open its file, surface only in Read.
ProducerInput::ProducerInput(Producer producer, size_t chunk, size_t depth)
    : chunk_(chunk), depth_(depth < 1 ? 1 : depth) {
    filling_.reserve(chunk_);
    thread_ = std::thread([this, producer = std::move(producer)] {
        std::string error;
        try {
            producer([this](const char *d, size_t n) { Push(d, n); });
            Flush();
        } catch (const Stopped &) {
        } catch (const std::exception &e) {
            error = e.what();
            // Read takes an empty error_ for a normal end, so a failure without a message needs
            // some text.
            if (error.empty())
                error = "cannot decompress";
        }
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
        done_ = true;
        changed_.notify_all();
    });
}

ProducerInput::~ProducerInput() {
    {
        // Setting stop_ under the lock keeps a producer about to wait in Flush from missing the
        // wake-up and blocking the join.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ProducerInput::Push(const char *data, size_t size) {
    CutIntoPieces(filling_, chunk_, data, size, [this] { Flush(); });
}

void ProducerInput::Flush() {
    // An empty chunk must not be queued: Read would return 0 for it, which libarchive takes as the
    // end of the data.
    if (filling_.empty())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || ready_.size() < depth_; });
    if (stop_)
        throw Stopped{};
    ready_.push_back(std::move(filling_));
    // The move leaves filling_ in an unspecified state and may take its buffer, so it is cleared
    // and reserved again.
    filling_.clear();
    filling_.reserve(chunk_);
    changed_.notify_all();
}

// Looks at the first waiting chunk only, so n beyond its length gives just that chunk. A producer
// that fails before its first chunk gives an empty string.
std::string ProducerInput::Peek(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_ || !ready_.empty(); });
    return ready_.empty() ? std::string() : ready_.front().substr(0, n);
}

long ProducerInput::Read(struct archive *a, void *self, const void **buf) {
    auto *in = static_cast<ProducerInput *>(self);
    std::unique_lock<std::mutex> lock(in->mutex_);
    in->changed_.wait(lock, [in] { return in->done_ || !in->ready_.empty(); });
    // Chunks queued before a failure are delivered first; the error is reported once the queue is
    // empty.
    if (in->ready_.empty()) {
        if (!in->error_.empty()) {
            archive_set_error(a, EILSEQ, "%s", in->error_.c_str());
            return -1;
        }
        return 0;
    }
    // libarchive uses the returned pointer until its next read, so the chunk stays in current_
    // after the lock is released.
    in->current_ = std::move(in->ready_.front());
    in->ready_.pop_front();
    in->changed_.notify_all();
    *buf = in->current_.data();
    return static_cast<long>(in->current_.size());
}

// libarchive keeps this pointer for its callbacks, so the input must outlive the reading.
int ProducerInput::Open(struct archive *reader) {
    return archive_read_open(reader, this, nullptr, &ProducerInput::Read, nullptr);
}

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
};

void Inflate(const std::string &path, const ProducerInput::Out &out) {
    Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    // Frees zlib's state on every way out, including the Stopped that out may throw.
    std::unique_ptr<z_stream, int (*)(z_stream *)> end(&z, inflateEnd);
    std::string in(1 << 20, '\0'), buf(1 << 20, '\0');
    bool ended = false; // the last member read was complete
    for (;;) {
        ssize_t n = read(f.fd, in.data(), in.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("cannot read: ") + std::strerror(errno));
        if (n == 0)
            break;
        z.next_in = reinterpret_cast<Bytef *>(in.data());
        z.avail_in = static_cast<uInt>(n);
        while (z.avail_in > 0) {
            // Checked when a further byte arrives, so a member ending exactly at the end of a read
            // is handled too.
            if (ended) {
                // Another member follows, as gzip writes for concatenated files; anything
                // else after a complete member is ignored, as gzip does with a warning.
                if (z.next_in[0] != 0x1f)
                    return;
                inflateReset(&z);
                ended = false;
            }
            z.next_out = reinterpret_cast<Bytef *>(buf.data());
            z.avail_out = static_cast<uInt>(buf.size());
            int r = inflate(&z, Z_NO_FLUSH);
            out(buf.data(), buf.size() - z.avail_out);
            if (r == Z_STREAM_END)
                ended = true;
            else if (r != Z_OK && r != Z_BUF_ERROR)
                throw std::runtime_error(std::string("the gzip data is damaged: ") +
                                         (z.msg ? z.msg : "inflate failed"));
        }
    }
    // An empty file also ends here, as no member was ever completed.
    if (!ended)
        throw std::runtime_error("the gzip data is cut short");
}

void DecodeBzip2File(const std::string &path, unsigned threads, const ProducerInput::Out &out) {
    Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0)
        throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
    size_t size = static_cast<size_t>(st.st_size);
    void *map = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, f.fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED)
        throw std::runtime_error(std::string("cannot map: ") + std::strerror(errno));
    std::unique_ptr<void, std::function<void(void *)>> unmap(map,
                                                             [size](void *p) { munmap(p, size); });
    // Pages read are dropped behind: the file is in the page cache anyway, and the process
    // stays small however large the archive is. The search drops what it has read, a decoder
    // a block's own pages as soon as it is decoded, and the pages up to the last block handed
    // on go with it (those shared by two blocks).
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t dropped = 0;
    // Rounds down to whole pages: with 4096-byte pages, upTo 10000 drops up to 8192. The shared
    // mark is changed without a lock, so calls must not overlap.
    auto release = [map, page, &dropped](size_t upTo) {
        const size_t end = upTo / page * page;
        if (end > dropped) {
            madvise(static_cast<char *>(map) + dropped, end - dropped, MADV_DONTNEED);
            dropped = end;
        }
    };
    // Rounds inward to spare pages shared with neighbours: 5000 to 13000 drops only 8192 to 12288.
    // A dropped page touched again is reread from the file.
    auto drop = [map, page](size_t from, size_t to) {
        const size_t first = (from + page - 1) / page * page, end = to / page * page;
        if (end > first)
            madvise(static_cast<char *>(map) + first, end - first, MADV_DONTNEED);
    };
    DecodeBzip2Parallel(static_cast<const unsigned char *>(map), size, threads, out, release, drop);
}

} // namespace

TarCodec CompressedTarCodec(const std::string &path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then turns
    // away.
    Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    unsigned char h[4];
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || pread(f.fd, h, 4, 0) != 4)
        return TarCodec::kNone;
    if (h[0] == 0x1f && h[1] == 0x8b && h[2] == 8)
        return TarCodec::kGzip;
    if (h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9')
        return TarCodec::kBzip2;
    return TarCodec::kNone;
}

// The lambdas copy path because the producer thread may still need it after the caller's string is
// gone.
std::unique_ptr<ProducerInput> DecompressedInput(const std::string &path, TarCodec codec,
                                                 unsigned threads) {
    if (codec == TarCodec::kGzip)
        return std::make_unique<ProducerInput>(
            [path](const ProducerInput::Out &out) { Inflate(path, out); });
    if (codec == TarCodec::kBzip2)
        return std::make_unique<ProducerInput>(
            [path, threads](const ProducerInput::Out &out) { DecodeBzip2File(path, threads, out); },
            1 << 20, 4);
    return nullptr;
}

} // namespace kit
